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
# Usage: tools/callgrind.sh [--detail] [--arm] [MIX [SEED]]
#   --detail  also prints callgrind_annotate's inclusive per-function table
#   --arm     also counts the 32-bit ARM build (armhf, Thumb-2, VFPv3-D16)
#             under qemu-arm. Valgrind cannot run inside qemu, so there the
#             count comes from a small qemu plugin (bench/qemu/insn_count.c)
#             that counts the guest instructions from AccCaliUpdate's entry
#             until control returns to a call site: inclusive, like
#             callgrind's. Needs the armhf cross toolchain (see
#             cmake/toolchain-armhf.cmake).
# Environment: ZCAL_BENCH_BUILD_DIR (default build-bench/), configured here as
# a Release build at -O2 when it does not exist yet; ZCAL_BENCH_ARM_BUILD_DIR
# (default build-bench-armhf/), likewise, linked without PIE so that the
# plugin can be given fixed addresses.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${ZCAL_BENCH_BUILD_DIR:-$here/build-bench}

arm_build=${ZCAL_BENCH_ARM_BUILD_DIR:-$here/build-bench-armhf}

detail=0
arm=0
while [ $# -gt 0 ]; do
    case $1 in
        --detail) detail=1 ;;
        --arm) arm=1 ;;
        *) break ;;
    esac
    shift
done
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

[ "$arm" = 1 ] || exit 0

# --- 32-bit ARM under qemu-arm, counted by the plugin
triplet=arm-linux-gnueabihf
"$here/tools/deps.sh" g++-$triplet qemu-user
if [ ! -f "$arm_build/CMakeCache.txt" ]; then
    cmake -S "$here" -B "$arm_build" -DCMAKE_TOOLCHAIN_FILE="$here/cmake/toolchain-armhf.cmake" \
        -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" \
        "-DCMAKE_C_FLAGS_RELEASE=-O2 -DNDEBUG" -DCMAKE_EXE_LINKER_FLAGS=-no-pie \
        -DZCAL_BUILD_TESTS=OFF >/dev/null
fi
cmake --build "$arm_build" -j2 --target zcal-replay >/dev/null
arm_replay=$arm_build/tools/replay/zcal-replay
cc -O2 -shared -fPIC -o "$work/insn_count.so" "$here/bench/qemu/insn_count.c"

# The entry of AccCaliUpdate and the instruction after each call of it.
sym=_Z13AccCaliUpdatePK9AccSampleP13AccCaliResult
$triplet-objdump -d "$arm_replay" >"$work/arm.dis"
entry=$(sed -n "s/^\([0-9a-f]*\) <$sym>:\$/\1/p" "$work/arm.dis")
rets=
while read -r addr bytes; do
    # Thumb-2 calls are 2 or 4 bytes long: the next instruction follows them.
    rets+=$(printf ',ret=0x%x' $((0x$addr + ${#bytes} / 2)))
done < <(grep -E "\sblx?\s.*<$sym>" "$work/arm.dis" |
    awk -F'\t' '{ a = $1; sub(/^ */, "", a); sub(/:$/, "", a); b = $2; gsub(/ /, "", b); print a, b }')
[ -n "$entry" ] && [ -n "$rets" ] || {
    echo "callgrind: AccCaliUpdate or its call sites not found in $arm_replay" >&2
    exit 1
}
qemu-arm -L /usr/$triplet -d plugin -D "$work/qemu.log" \
    -plugin "$work/insn_count.so,entry=0x$entry$rets" "$arm_replay" "$work/stream.csv" \
    >"$work/arm.out" 2>/dev/null
cmp -s "$work/replay.out" "$work/arm.out" || {
    echo "callgrind: the ARM replay output differs from the x86-64 one" >&2
    exit 1
}
read -r arm_calls arm_total < <(sed -n 's/^insn_count: calls \([0-9]*\) instructions \([0-9]*\)$/\1 \2/p' "$work/qemu.log")
[ "${arm_calls:-0}" = "$calls" ] || {
    echo "callgrind: the plugin saw ${arm_calls:-no} calls, the replay made $calls" >&2
    exit 1
}
arm_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$arm_build/CMakeCache.txt")
echo
echo "build:         $arm_build ($arm_type, armhf Thumb-2 VFPv3-D16), qemu-arm with bench/qemu/insn_count.c"
echo "instructions:  $arm_total inside AccCaliUpdate (inclusive), replay output identical to x86-64"
awk -v t="$arm_total" -v c="$arm_calls" 'BEGIN { printf "per call:      %.1f instructions\n", t / c }'
