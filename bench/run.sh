#!/usr/bin/env bash
# Times Sumbrix against every other MD5 tool installed here (md5sum, openssl md5,
# rhash --md5, busybox md5sum) on files of random bytes, with hyperfine; then
# bench/report.py writes a table of medians and ratios (results.md) and a chart
# of throughput against file size (throughput.png).
#
#   bench/run.sh [--sumbrix PATH] [--cold] [--tiny]
#
#   --sumbrix PATH  time this binary; without it, one is built from this tree
#   --cold          drop the page cache before every run (needs root)
#   --tiny          only the 0 B and 4 KiB files and a few runs, to check that
#                   the script works; the results are printed, not kept
#
# Results go to bench/ beside this script. As root, what is missing of the
# tools it uses is installed first (scripts/install-deps bench).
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

if ((EUID == 0)) && command -v apt-get >/dev/null; then
    bash "$root_dir/scripts/install-deps" bench
fi
command -v hyperfine >/dev/null ||
    { echo "run.sh: hyperfine is missing; as root, bash scripts/install-deps bench installs it" >&2; exit 1; }

prepare=()
cache="warm (files read once before timing)"
if ((cold)); then
    ((EUID == 0)) || { echo "run.sh: --cold needs root to drop the page cache" >&2; exit 1; }
    { sync && echo 3 >/proc/sys/vm/drop_caches; } 2>/dev/null ||
        { echo "run.sh: cannot drop the page cache here" >&2; exit 1; }
    prepare=(--prepare "sh -c 'sync && echo 3 >/proc/sys/vm/drop_caches'")
    cache="cold (page cache dropped before every run)"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/sumbrix-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

if [[ -z "$sumbrix" ]]; then
    echo "== Building Sumbrix"
    cmake -S "$root_dir" -B "$work/build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
    # With every CPU, unless the caller set a level.
    cmake --build "$work/build" --target sumbrix -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" >/dev/null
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

digest_of() { "$@" | tail -n 1 | grep -oE '[0-9a-f]{32}' | head -n 1; }

# Makes a file of BYTES random bytes, checks that every tool gives Sumbrix's
# digest of it (which also reads it into the page cache), and times them all
# in one hyperfine run.
time_file() {  # BYTES WARM-UP-RUNS RUNS
    local file="$work/data-$1" arguments=() i expected actual
    echo "== $1 bytes"
    head -c "$1" /dev/urandom >"$file"
    expected=$(digest_of "$sumbrix" "$file")
    for i in "${!commands[@]}"; do
        actual=$(digest_of ${commands[$i]} "$file")
        [[ "$actual" == "$expected" ]] ||
            { echo "run.sh: ${names[$i]} gives '$actual' for $1 bytes, sumbrix '$expected'" >&2; exit 1; }
        arguments+=(-n "${names[$i]}" "${commands[$i]} $file")
    done
    # Standard output is a pipe, as when a script captures it.
    hyperfine -N --output=pipe --style basic --warmup "$2" --runs "$3" "${prepare[@]}" \
        --export-json "$work/times-$1.json" "${arguments[@]}"
}

if ((tiny)); then
    time_file 0 3 20
    time_file 4096 3 20
    largest=4096
    out=$work
else
    time_file 0 50 500
    time_file 4096 50 500
    time_file $((1 << 20)) 20 200
    time_file $((64 << 20)) 3 30
    time_file $((512 << 20)) 1 10
    time_file $((1 << 30)) 1 10
    largest=$((1 << 30))
    out=$bench_dir
fi

# Peak resident memory of one run of each tool on the largest file.
peaks=()
if [[ -x /usr/bin/time ]]; then
    for i in "${!commands[@]}"; do
        /usr/bin/time -o "$work/peak" -f '%M' ${commands[$i]} "$work/data-$largest" >/dev/null
        peaks+=(--peak "${names[$i]}=$(cat "$work/peak")")
    done
fi

python3 "$bench_dir/report.py" --out "$out" --cache "$cache" "${peaks[@]}" "$work"/times-*.json
if ((!tiny)); then
    echo "== Written: $out/results.md and, with gnuplot, $out/throughput.png"
fi
