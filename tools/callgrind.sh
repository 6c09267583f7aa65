#!/usr/bin/env bash
# Instructions per AccCaliUpdate call, counted by callgrind.
#
# Generates a fixed stream with zcal-streamgen (mix "mixed", seed 1: over
# 200,000 samples of lying still on either face, turning over, slow tilts,
# long still stays, normalised points, jumps, handling and restarts), replays
# it with zcal-replay under valgrind --tool=callgrind collecting only inside
# AccCaliUpdate (--toggle-collect, so the count is inclusive of everything it
# calls) and prints the instructions per call.
#
# Usage: tools/callgrind.sh [--detail] [MIX [SEED]]
#   --detail  also prints callgrind_annotate's inclusive per-function table
# Environment: ZCAL_BENCH_BUILD_DIR (default build-bench/), configured here as
# a Release build at -O2 when it does not exist yet.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${ZCAL_BENCH_BUILD_DIR:-$here/build-bench}

detail=0
if [ "${1:-}" = "--detail" ]; then
    detail=1
    shift
fi
mix=${1:-mixed}
seed=${2:-1}

"$here/tools/deps.sh" valgrind
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release \
        "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" "-DCMAKE_C_FLAGS_RELEASE=-O2 -DNDEBUG" >/dev/null
fi
cmake --build "$build" -j2 --target zcal-replay zcal-streamgen >/dev/null
replay=$build/tools/replay/zcal-replay
gen=$build/tools/streamgen/zcal-streamgen

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$gen" "$mix" "$seed" >"$work/stream.csv"
rows=$(($(wc -l <"$work/stream.csv") - 1))

valgrind --tool=callgrind --callgrind-out-file="$work/callgrind.out" \
    --toggle-collect='AccCaliUpdate(*' "$replay" "$work/stream.csv" \
    >"$work/replay.out" 2>"$work/valgrind.err" || {
    cat "$work/valgrind.err" >&2
    exit 1
}
# One output line per update after the header; a stream row that is all zero
# would be skipped by the replay, so count the calls from the output.
calls=$(($(wc -l <"$work/replay.out") - 1))
total=$(sed -n 's/^summary: *//p' "$work/callgrind.out")
[ -n "$total" ] && [ "$calls" -gt 0 ] || {
    echo "callgrind: no count (calls $calls)" >&2
    exit 1
}

build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt")
flags=$(sed -n "s/^CMAKE_CXX_FLAGS_$(echo "$build_type" | tr a-z A-Z):[A-Z]*=//p" "$build/CMakeCache.txt")
echo "stream:        zcal-streamgen $mix $seed ($rows rows, $calls AccCaliUpdate calls)"
echo "build:         $build ($build_type: $flags), $(uname -m)"
echo "instructions:  $total inside AccCaliUpdate (inclusive)"
awk -v t="$total" -v c="$calls" 'BEGIN { printf "per call:      %.1f instructions\n", t / c }'
if [ "$detail" = 1 ]; then
    callgrind_annotate --inclusive=yes "$work/callgrind.out" 2>/dev/null |
        sed -n '/file:function/,$p' | grep -v '^-' | head -n 30
fi
