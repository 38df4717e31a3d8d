#!/usr/bin/env bash
# Times Sumbrix against every other MD5 tool installed here (md5sum, openssl md5,
# rhash --md5, busybox md5sum) on files of random bytes, with hyperfine, and
# writes a table of medians and ratios (results.md) and a chart of throughput
# against file size (throughput.png).
#
#   bench/run.sh [--sumbrix PATH] [--cold] [--tiny]
#
#   --sumbrix PATH  time this binary; without it, one is built from this tree
#   --cold          drop the page cache before every run (needs root)
#   --tiny          only the 0 B and 4 KiB files and a few runs, to check that
#                   the script works; the results are printed, not kept
#
# Results go to bench/ beside this script. As root, hyperfine, gnuplot and
# GNU time are installed with apt-get when missing.
set -euo pipefail

bench_dir=$(cd "$(dirname "$0")" && pwd)
root_dir=$(dirname "$bench_dir")

sumbrix=""
cold=0
tiny=0
while (($#)); do
    case "$1" in
    --sumbrix)
        (($# >= 2)) || { echo "run.sh: --sumbrix needs a path" >&2; exit 2; }
        sumbrix=$(realpath "$2")
        shift 2
        ;;
    --cold) cold=1; shift ;;
    --tiny) tiny=1; shift ;;
    *) echo "usage: bench/run.sh [--sumbrix PATH] [--cold] [--tiny]" >&2; exit 2 ;;
    esac
done

# --- Tools ---------------------------------------------------------------

missing=()
command -v hyperfine >/dev/null || missing+=(hyperfine)
command -v gnuplot >/dev/null || missing+=(gnuplot-nox)
[[ -x /usr/bin/time ]] || missing+=(time)
if ((${#missing[@]})) && ((EUID == 0)) && command -v apt-get >/dev/null; then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
command -v hyperfine >/dev/null || { echo "run.sh: hyperfine is missing; install it as root: apt-get install hyperfine" >&2; exit 1; }

if ((cold)); then
    ((EUID == 0)) || { echo "run.sh: --cold needs root to drop the page cache" >&2; exit 1; }
    { sync && echo 3 >/proc/sys/vm/drop_caches; } 2>/dev/null ||
        { echo "run.sh: cannot drop the page cache here" >&2; exit 1; }
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/sumbrix-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

if [[ -z "$sumbrix" ]]; then
    echo "== Building Sumbrix"
    cmake -S "$root_dir" -B "$work/build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
    cmake --build "$work/build" --target sumbrix -j "$(nproc)" >/dev/null
    sumbrix="$work/build/sumbrix"
fi
[[ -x "$sumbrix" ]] || { echo "run.sh: $sumbrix is not an executable" >&2; exit 1; }
# hyperfine splits each command line at blanks.
[[ "$sumbrix$work" != *[[:space:]]* ]] || { echo "run.sh: paths with blanks are not supported" >&2; exit 1; }

# Names as shown, and the command that hashes one file (the file is appended).
names=(sumbrix)
commands=("$sumbrix")
command -v md5sum >/dev/null && { names+=("md5sum"); commands+=("md5sum"); }
openssl md5 /dev/null >/dev/null 2>&1 && { names+=("openssl md5"); commands+=("openssl md5"); }
command -v rhash >/dev/null && { names+=("rhash --md5"); commands+=("rhash --md5"); }
busybox md5sum /dev/null >/dev/null 2>&1 && { names+=("busybox md5sum"); commands+=("busybox md5sum"); }

# --- Data ----------------------------------------------------------------

# name, bytes, warm-up runs, runs
if ((tiny)); then
    sizes=("0 B:0:3:20" "4 KiB:4096:3:20")
else
    sizes=("0 B:0:50:500" "4 KiB:4096:50:500" "1 MiB:1048576:20:200" "64 MiB:67108864:3:30"
           "512 MiB:536870912:1:10" "1 GiB:1073741824:1:10")
fi

echo "== Making data in $work"
for entry in "${sizes[@]}"; do
    IFS=: read -r _ bytes _ _ <<<"$entry"
    head -c "$bytes" /dev/urandom >"$work/data-$bytes"
done

# Every tool must agree on every file before any of them is timed.
digest_of() { "$@" | tail -n 1 | grep -oE '[0-9a-f]{32}' | head -n 1; }
for entry in "${sizes[@]}"; do
    IFS=: read -r _ bytes _ _ <<<"$entry"
    file="$work/data-$bytes"
    expected=$(digest_of $sumbrix "$file")
    for i in "${!commands[@]}"; do
        actual=$(digest_of ${commands[$i]} "$file")
        if [[ "$actual" != "$expected" ]]; then
            echo "run.sh: ${names[$i]} gives '$actual' for $bytes bytes, sumbrix '$expected'" >&2
            exit 1
        fi
    done
done

# --- Timing --------------------------------------------------------------

prepare=()
if ((cold)); then
    printf '#!/bin/sh\nsync && echo 3 >/proc/sys/vm/drop_caches\n' >"$work/drop-caches"
    chmod +x "$work/drop-caches"
    prepare=(--prepare "$work/drop-caches")
    cache="cold (page cache dropped before every run)"
else
    cache="warm (files read once before timing)"
    cat "$work"/data-* >/dev/null
fi

for entry in "${sizes[@]}"; do
    IFS=: read -r label bytes warmup runs <<<"$entry"
    echo "== $label"
    arguments=()
    for i in "${!commands[@]}"; do
        arguments+=(-n "${names[$i]}" "${commands[$i]} $work/data-$bytes")
    done
    # Standard output is a pipe, as when a script captures it.
    hyperfine -N --output=pipe --style basic --warmup "$warmup" --runs "$runs" "${prepare[@]}" \
        --export-csv "$work/times-$bytes.csv" "${arguments[@]}"
done

# Peak resident memory of one run on the largest file.
largest=$(IFS=: read -r _ bytes _ _ <<<"${sizes[-1]}" && echo "$bytes")
peaks=()
if [[ -x /usr/bin/time ]]; then
    for i in "${!commands[@]}"; do
        peaks+=("$( { /usr/bin/time -f '%M' ${commands[$i]} "$work/data-$largest" >/dev/null; } 2>&1 | tail -n 1)")
    done
fi

# --- Results -------------------------------------------------------------

if ((tiny)); then
    out="$work"
else
    out="$bench_dir"
fi

median_of() {  # csv name -> median in seconds
    awk -F, -v name="$2" 'NR > 1 && $1 == name { print $4 }' "$1"
}
show_time() {  # seconds -> text
    awk -v t="$1" 'BEGIN { if (t < 1) printf "%.2f ms", t * 1000; else printf "%.3f s", t }'
}

date=$(date -u +%Y-%m-%d)
cpu=$(grep -m 1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')
machine="$cpu, $(nproc) CPUs, Linux $(uname -r)"
commit=$(git -C "$root_dir" rev-parse --short HEAD 2>/dev/null || echo unknown)

{
    echo "# Sumbrix against other MD5 tools"
    echo
    echo "$date; $machine; Sumbrix at $commit. Page cache $cache."
    echo "Median wall time of each tool on a file of random bytes, timed with"
    echo "\`hyperfine -N --output=pipe\`, all tools in one hyperfine run per file."
    echo "In brackets: Sumbrix's median divided by the tool's; below 1 means Sumbrix is faster."
    echo
    header="| file | runs"
    rule="|---|---:"
    for name in "${names[@]}"; do
        header+=" | $name"
        rule+="|---:"
    done
    echo "$header |"
    echo "$rule|"
    for entry in "${sizes[@]}"; do
        IFS=: read -r label bytes _ runs <<<"$entry"
        csv="$work/times-$bytes.csv"
        ours=$(median_of "$csv" sumbrix)
        row="| $label | $runs | $(show_time "$ours")"
        for name in "${names[@]:1}"; do
            theirs=$(median_of "$csv" "$name")
            row+=" | $(show_time "$theirs") ($(awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "%.2f", a / b }'))"
        done
        echo "$row |"
    done
    if ((${#peaks[@]})); then
        echo
        echo "Peak resident memory of one run on the $(IFS=: read -r label _ _ _ <<<"${sizes[-1]}" && echo "$label") file (GNU time, %M):"
        echo
        echo "$header |" | sed 's/ | runs//'
        echo "${rule/|---:/}|"
        row="| $(IFS=: read -r label _ _ _ <<<"${sizes[-1]}" && echo "$label")"
        for peak in "${peaks[@]}"; do
            row+=" | $peak KiB"
        done
        echo "$row |"
    fi
    if command -v gnuplot >/dev/null; then
        echo
        echo "![Throughput against file size](throughput.png)"
    fi
} >"$out/results.md"

if command -v gnuplot >/dev/null; then
    plots=()
    for i in "${!names[@]}"; do
        data="$work/throughput-$i.dat"
        : >"$data"
        for entry in "${sizes[@]}"; do
            IFS=: read -r _ bytes _ _ <<<"$entry"
            ((bytes > 0)) || continue
            median=$(median_of "$work/times-$bytes.csv" "${names[$i]}")
            awk -v b="$bytes" -v t="$median" 'BEGIN { printf "%d %.3f\n", b, b / t / 1e6 }' >>"$data"
        done
        plots+=("'$data' using 1:2 with linespoints linewidth 2 title '${names[$i]}'")
    done
    plot=$(IFS=,; echo "${plots[*]}")
    # From half the smallest size above 0 to twice the largest, so that even
    # one size gives a range.
    smallest=$(IFS=: read -r _ bytes _ _ <<<"${sizes[1]}" && echo "$bytes")
    tics=()
    for entry in "${sizes[@]:1}"; do
        IFS=: read -r label bytes _ _ <<<"$entry"
        tics+=("\"$label\" $bytes")
    done
    xtics=$(IFS=,; echo "${tics[*]}")
    gnuplot <<EOF
set terminal pngcairo size 900,540 font ",10"
set output '$out/throughput.png'
set title "MD5 of one file, page cache ${cache%% *}: throughput against file size\n$date, $machine"
set logscale x 2
set xrange [$((smallest / 2)):$((largest * 2))]
set xlabel 'file size (bytes)'
set ylabel 'MB/s (median wall time)'
set xtics ($xtics)
set key left top
set grid
plot $plot
EOF
fi

cat "$out/results.md"
if ((!tiny)); then
    echo "== Written: $out/results.md${plots:+, $out/throughput.png}"
fi
