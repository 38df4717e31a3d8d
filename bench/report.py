"""Writes the benchmark's report from hyperfine's JSON exports: a table of
medians and ratios (results.md) and, when gnuplot is installed, a chart of
throughput against file size (throughput.png, drawn by throughput.gp).

    report.py --out DIR --cache TEXT [--peak NAME=KIB]... times-BYTES.json...

Each export is one hyperfine run over a file of BYTES bytes, Sumbrix first.
--peak gives a tool's peak resident memory on the largest file."""

import argparse
import datetime
import json
import os
import re
import shutil
import subprocess

BENCH_DIR = os.path.dirname(os.path.abspath(__file__))


def size_label(size: int) -> str:
    for unit, scale in (("GiB", 1 << 30), ("MiB", 1 << 20), ("KiB", 1 << 10)):
        if size >= scale and size % scale == 0:
            return f"{size // scale} {unit}"
    return f"{size} B"


def time_text(seconds: float) -> str:
    return f"{seconds * 1000:.2f} ms" if seconds < 1 else f"{seconds:.3f} s"


def machine() -> str:
    with open("/proc/cpuinfo") as f:
        cpu = next((line.split(":", 1)[1].strip() for line in f if line.startswith("model name")), "unknown CPU")
    return f"{cpu}, {len(os.sched_getaffinity(0))} CPUs, Linux {os.uname().release}"


def commit() -> str:
    """The commit of this tree, marked when it has changes not committed
    besides the benchmark's own results."""
    def git(*args):
        return subprocess.run(["git", "-C", BENCH_DIR, *args], capture_output=True, text=True).stdout.strip()
    head = git("rev-parse", "--short", "HEAD") or "unknown"
    changed = git("status", "--porcelain", "--", "..", ":!results.md", ":!throughput.png")
    return f"{head} with uncommitted changes" if changed else head


def load(paths):
    """{bytes: [(name, median seconds, runs)]}, Sumbrix first in each."""
    runs = {}
    for path in paths:
        size = int(re.search(r"times-(\d+)\.json$", path).group(1))
        with open(path) as f:
            results = json.load(f)["results"]
        runs[size] = [(r["command"], r["median"], len(r["times"])) for r in results]
    return dict(sorted(runs.items()))


def table(runs, cache: str, peaks) -> str:
    names = [name for name, _, _ in next(iter(runs.values()))]
    date = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d")
    lines = [
        "# Sumbrix against other MD5 tools",
        "",
        f"{date}; {machine()}; Sumbrix at {commit()}. Page cache {cache}.",
        "Median wall time of each tool on a file of random bytes, timed with",
        "`hyperfine -N --output=pipe`, all tools in one hyperfine run per file.",
        "In brackets: Sumbrix's median divided by the tool's; below 1 means Sumbrix is faster.",
        "",
        "| file | runs | " + " | ".join(names) + " |",
        "|---|---:" + "|---:" * len(names) + "|",
    ]
    for size, results in runs.items():
        ours = results[0][1]
        cells = [time_text(ours)] + [f"{time_text(median)} ({ours / median:.2f})" for _, median, _ in results[1:]]
        lines.append(f"| {size_label(size)} | {results[0][2]} | " + " | ".join(cells) + " |")
    if peaks:
        largest = size_label(max(runs))
        lines += ["", f"Peak resident memory of one run on the {largest} file (GNU time, %M):", "",
                  "| file | " + " | ".join(peaks) + " |", "|---" + "|---:" * len(peaks) + "|",
                  f"| {largest} | " + " | ".join(f"{kib} KiB" for kib in peaks.values()) + " |"]
    return "\n".join(lines) + "\n"


def chart(runs, cache: str, out: str):
    """Writes the chart's data (throughput of each tool at each size above 0)
    and has gnuplot draw it."""
    names = [name for name, _, _ in next(iter(runs.values()))]
    data = os.path.join(out, "throughput.dat")
    with open(data, "w") as f:
        for i, name in enumerate(names):
            f.write(f'"{name}"\n')
            for size, results in runs.items():
                if size > 0:
                    f.write(f'{size} {size / results[i][1] / 1e6:.3f} "{size_label(size)}"\n')
            f.write("\n\n")
    heading = (f"MD5 of one file, page cache {cache.split()[0]}: throughput against file size\\n"
               f"{datetime.datetime.now(datetime.timezone.utc):%Y-%m-%d}, {machine()}")
    # From half the smallest size to twice the largest, so that even one
    # size gives a range.
    sizes = [size for size in runs if size > 0]
    settings = (f"data='{data}'; output='{os.path.join(out, 'throughput.png')}'; heading=\"{heading}\"; "
                f"xmin={min(sizes) // 2}; xmax={max(sizes) * 2}")
    subprocess.run(["gnuplot", "-e", settings, os.path.join(BENCH_DIR, "throughput.gp")], check=True)
    os.unlink(data)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", required=True)
    parser.add_argument("--cache", required=True)
    parser.add_argument("--peak", action="append", default=[])
    parser.add_argument("exports", nargs="+")
    arguments = parser.parse_args()
    runs = load(arguments.exports)
    peaks = dict(peak.split("=", 1) for peak in arguments.peak)
    report = table(runs, arguments.cache, peaks)
    if shutil.which("gnuplot"):
        chart(runs, arguments.cache, arguments.out)
        report += "\n![Throughput against file size](throughput.png)\n"
    with open(os.path.join(arguments.out, "results.md"), "w") as f:
        f.write(report)
    print(report, end="")


if __name__ == "__main__":
    main()
