#!/usr/bin/env bash
# 32-bit ARM, bit for bit.
#
# Installs its own packages (armhf multiarch, cross compiler, qemu-user).
# Cross-builds zcal for armhf twice (plain ARMv7-A/VFPv3-D16, and with
# -mfpu=neon-vfpv4, whose vfma would fuse multiply-adds if contraction were
# allowed); checks that every compile keeps -ffp-contract=off, that the ELF
# attributes name the intended FPU, and that no fused multiply-add reached the
# code (with a control that the compiler would emit one); runs the tests under
# qemu-arm (all of them on the plain build, those of the computing code on the
# NEON build); and replays every listed and recorded stream through
# zcal-replay on x86-64 and on both ARM builds: the outputs and exit statuses
# must be byte-identical. Test failures are reported after the comparison.
#
# Environment: ZCAL_BUILD_DIR (host build, default build/),
# ZCAL_ARM_BUILD_DIR (default build-armhf/), ZCAL_ARM_NEON_BUILD_DIR
# (default build-armhf-neon/).
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
host_build=${ZCAL_BUILD_DIR:-$here/build}
arm_build=${ZCAL_ARM_BUILD_DIR:-$here/build-armhf}
neon_build=${ZCAL_ARM_NEON_BUILD_DIR:-$here/build-armhf-neon}
triplet=arm-linux-gnueabihf
qemu=(qemu-arm -L "/usr/$triplet")
jobs=$(nproc)

fail() {
    echo "arm: FAILED: $*" >&2
    exit 1
}

# --- packages: the cross compiler, qemu, and the armhf libraries we link
if ! dpkg --print-foreign-architectures | grep -qx armhf; then
    echo "arm: adding the armhf architecture" >&2
    dpkg --add-architecture armhf
    apt-get update -qq
fi
"$here/tools/deps.sh" g++-arm-linux-gnueabihf binutils-arm-linux-gnueabihf qemu-user \
    android-liblog-dev:armhf libgtest-dev:armhf libgmock-dev:armhf

# --- builds: the host tools for reference, then both ARM variants
ZCAL_BUILD_DIR=$host_build "$here/tools/build.sh" >/dev/null
configure_arm() {  # dir "targets" (empty: all) [extra cmake args...]
    local dir=$1 targets=$2
    shift 2
    cmake -S "$here" -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$here/cmake/toolchain-armhf.cmake" \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
    # shellcheck disable=SC2086 # the target list splits on purpose
    cmake --build "$dir" -j"$jobs" ${targets:+--target $targets} >/dev/null ||
        fail "cross build in $dir"
}
# The plain build gets everything and runs the whole suite. The NEON build
# gets what its own proof needs: the daemon, the replay tool and the tests of
# the code that computes (engine, AOZ codec, loop, the streams' engine paths);
# the simulator and the desk tools' tests would only repeat the plain build.
neon_tests=(acccali aoz daemon streams_engine)
neon_targets="zcald zcal-replay"
for t in "${neon_tests[@]}"; do
    neon_targets+=" zcal_${t}_tests"
done
echo "arm: host build ready (${SECONDS}s)"
echo "arm: building $arm_build"
configure_arm "$arm_build" ""
echo "arm: building $neon_build (-mfpu=neon-vfpv4)"
configure_arm "$neon_build" "$neon_targets" -DZCAL_ARM_FPU=neon-vfpv4

# --- every compile keeps contraction off; the NEON build really targets VFPv4
for dir in "$arm_build" "$neon_build"; do
    db=$dir/compile_commands.json
    [ -s "$db" ] || fail "no $db"
    total=$(grep -c '"command"' "$db")
    with=$(grep '"command"' "$db" | grep -c -- '-ffp-contract=off' || true)
    [ "$total" -gt 0 ] && [ "$total" = "$with" ] ||
        fail "$dir: $((total - with)) of $total compiles lack -ffp-contract=off"
    if grep -q -- '-ffast-math\|-Ofast' "$db"; then
        fail "$dir: a compile uses -ffast-math or -Ofast"
    fi
done
# The object attributes say which FPU each build really targets.
fp_arch() {  # binary
    $triplet-readelf -A "$1" | awk -F': ' '/Tag_FP_arch/ { print $2 }'
}
[ "$(fp_arch "$arm_build/zcald")" = VFPv3-D16 ] ||
    fail "$arm_build/zcald: FP arch '$(fp_arch "$arm_build/zcald")', expected VFPv3-D16"
[ "$(fp_arch "$neon_build/zcald")" = VFPv4 ] ||
    fail "$neon_build/zcald: FP arch '$(fp_arch "$neon_build/zcald")', expected VFPv4"
total=$(grep -c '"command"' "$neon_build/compile_commands.json")
with=$(grep '"command"' "$neon_build/compile_commands.json" | grep -c -- '-mfpu=neon-vfpv4' || true)
[ "$total" = "$with" ] || fail "$neon_build: not every compile has -mfpu=neon-vfpv4"

# The compiler would fuse here if allowed (a control for the scan below) ...
probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT
printf 'float f(float a, float b, float c) { return a * b + c; }\n' >"$probe/fma.c"
$triplet-gcc -O2 -mfpu=neon-vfpv4 -ffp-contract=fast -c "$probe/fma.c" -o "$probe/fma.o"
$triplet-objdump -d "$probe/fma.o" | grep -qE '\svfn?m[as]\.' ||
    fail "control: the compiler did not emit vfma for a*b+c; the scan below would prove nothing"
# ... and in our code it did not.
for lib in "$arm_build/libzcal_core_real.a" "$neon_build/libzcal_core_real.a" \
    "$neon_build/libzcal_core.a" "$neon_build/zcald"; do
    fused=$($triplet-objdump -d "$lib" | grep -E '\svfn?m[as]\.' || true)
    [ -z "$fused" ] || fail "fused multiply-add in $lib:"$'\n'"$fused"
done
echo "arm: no fused multiply-add in the ARM builds (control compile does fuse) (${SECONDS}s)"

# --- unit tests under qemu
failed_tests=()
run_ctest() {  # dir [ctest args...]
    local dir=$1
    shift
    echo "arm: ctest in $dir (qemu-arm)"
    # A failing test is reported at the end: the replay comparison still runs.
    (cd "$dir" && ctest --output-on-failure -j"$jobs" "$@") || failed_tests+=("$dir")
}
run_ctest "$arm_build"
run_ctest "$neon_build" -R "^($(IFS='|' && echo "${neon_tests[*]}"))\$"

echo "arm: ARM tests done (${SECONDS}s)"

# --- streams: generated ones and recorded ones, replayed on all three builds
find_tool() {  # build-dir name
    find "$1" -type f -name "$2" -perm -u+x 2>/dev/null | sort | head -n 1
}
host_gen=$(find_tool "$host_build" zcal-streamgen)
arm_gen=$(find_tool "$arm_build" zcal-streamgen)
[ -n "$host_gen" ] && [ -n "$arm_gen" ] || fail "zcal-streamgen not built"

streams=$probe/streams
mkdir -p "$streams"
while read -r mix seed _; do
    case $mix in '' | '#'*) continue ;; esac
    out=$streams/$mix-$seed.csv
    "$host_gen" "$mix" "$seed" >"$out" || fail "zcal-streamgen $mix $seed"
    # The generator itself must not depend on the platform either.
    "${qemu[@]}" "$arm_gen" "$mix" "$seed" | cmp -s - "$out" ||
        fail "zcal-streamgen $mix $seed differs between x86-64 and ARM"
done <"$here/tests/streams/streams.txt"
for dir in "$here/tests/replay" "$here/tests/streams"; do
    [ -d "$dir" ] || continue
    find "$dir" -type f -name '*.csv' -print0 | while IFS= read -r -d '' f; do
        cp "$f" "$streams/$(basename "$(dirname "$f")")-$(basename "$f")"
    done
done
count=$(find "$streams" -name '*.csv' | wc -l)
# Sample rows: every line but blanks, comments and the header.
rows=$(cat "$streams"/*.csv | grep -cvE '^(#|x,|[[:space:]]*$)')

host_replay=$(find_tool "$host_build" zcal-replay)
arm_replay=$(find_tool "$arm_build" zcal-replay)
neon_replay=$(find_tool "$neon_build" zcal-replay)
[ -n "$host_replay" ] && [ -n "$arm_replay" ] && [ -n "$neon_replay" ] ||
    fail "zcal-replay missing from a build (host '$host_replay', arm '$arm_replay', neon '$neon_replay')"

echo "arm: replaying $count streams ($rows sample rows) on x86-64, armhf and armhf+neon-vfpv4"
replay() {  # output-file command...
    local out=$1
    shift
    set +e
    "$@" >"$out" 2>/dev/null
    echo "exit $?" >>"$out"
}
differ=0
compared=0
for csv in "$streams"/*.csv; do
    name=$(basename "$csv" .csv)
    base=$probe/$name
    # The three runs of one stream side by side: qemu is the slow part.
    replay "$base.host" "$host_replay" "$csv" &
    replay "$base.arm" "${qemu[@]}" "$arm_replay" "$csv" &
    replay "$base.neon" "${qemu[@]}" "$neon_replay" "$csv" &
    wait
    lines=$(($(wc -l <"$base.host") - 2))  # the header and the exit line
    same=1
    for v in arm neon; do
        if ! cmp -s "$base.host" "$base.$v"; then
            echo "arm: DIFFERENT output for $name on $v; first differing lines:" >&2
            diff "$base.host" "$base.$v" | head -n 10 >&2
            differ=1
            same=0
        fi
    done
    [ "$same" = 0 ] || echo "arm:   $name: $lines result lines and exit status identical"
    compared=$((compared + lines))
done
[ "$differ" = 0 ] || fail "zcal-replay output differs between x86-64 and ARM"
echo "arm: zcal-replay output byte-identical on x86-64, armhf and armhf+neon-vfpv4:" \
    "$count streams, $rows sample rows, $compared result lines each (${SECONDS}s)"
[ ${#failed_tests[@]} = 0 ] || fail "ARM tests failed in ${failed_tests[*]}"
