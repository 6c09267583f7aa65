#!/usr/bin/env bash
# 32-bit and 64-bit ARM, bit for bit.
#
# Installs its own packages (armhf and arm64 multiarch, cross compilers,
# qemu-user). Cross-builds zcal for armhf twice (plain ARMv7-A/VFPv3-D16, and
# with -mfpu=neon-vfpv4, whose vfma would fuse multiply-adds if contraction
# were allowed) and once for AArch64 (which always has fmadd and fmla, and
# whose GCC fuses by default); checks that every compile keeps
# -ffp-contract=off, that the ELF attributes name the intended FPU, and that
# no fused multiply-add reached the code (with controls that each compiler
# would emit one); runs the tests under qemu (all of them on the plain armhf
# and the AArch64 builds, those of the computing code on the NEON build); and
# replays every listed and recorded stream through zcal-replay on x86-64 and
# on the three ARM builds: the outputs and exit statuses must be
# byte-identical. Test failures are reported after the comparison.
#
# Environment: ZCAL_BUILD_DIR (host build, default build/),
# ZCAL_ARM_BUILD_DIR (default build-armhf/), ZCAL_ARM_NEON_BUILD_DIR
# (default build-armhf-neon/), ZCAL_ARM64_BUILD_DIR (default build-arm64/).
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
host_build=${ZCAL_BUILD_DIR:-$here/build}
arm_build=${ZCAL_ARM_BUILD_DIR:-$here/build-armhf}
neon_build=${ZCAL_ARM_NEON_BUILD_DIR:-$here/build-armhf-neon}
arm64_build=${ZCAL_ARM64_BUILD_DIR:-$here/build-arm64}
triplet=arm-linux-gnueabihf
triplet64=aarch64-linux-gnu
qemu=(qemu-arm -L "/usr/$triplet")
qemu64=(qemu-aarch64 -L "/usr/$triplet64")
jobs=$(nproc)

fail() {
    echo "arm: FAILED: $*" >&2
    exit 1
}

# --- packages: the cross compilers, qemu, and the ARM libraries we link
"$here/tools/deps.sh" --arch armhf --arch arm64 \
    g++-arm-linux-gnueabihf binutils-arm-linux-gnueabihf qemu-user \
    android-liblog-dev:armhf libgtest-dev:armhf \
    g++-aarch64-linux-gnu binutils-aarch64-linux-gnu \
    android-liblog-dev:arm64 libgtest-dev:arm64

# --- builds: the host tools for reference, then the three ARM variants
ZCAL_BUILD_DIR=$host_build "$here/tools/build.sh" >/dev/null
configure_arm() {  # dir toolchain "targets" (empty: all) [extra cmake args...]
    local dir=$1 toolchain=$2 targets=$3
    shift 3
    cmake -S "$here" -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$here/cmake/toolchain-$toolchain.cmake" \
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
configure_arm "$arm_build" armhf ""
echo "arm: building $neon_build (-mfpu=neon-vfpv4)"
configure_arm "$neon_build" armhf "$neon_targets" -DZCAL_ARM_FPU=neon-vfpv4
echo "arm: building $arm64_build (AArch64)"
configure_arm "$arm64_build" aarch64 ""
echo "arm: ARM builds ready (${SECONDS}s)"

# --- every compile keeps contraction off; the NEON build really targets VFPv4
for dir in "$arm_build" "$neon_build" "$arm64_build"; do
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
echo "arm: no fused multiply-add in the armhf builds (control compile does fuse)"

# AArch64: scalar fmadd/fmsub/fnmadd/fnmsub and the vector fmla/fmls (with
# the widening fmlal/fmlsl forms). Two controls: a*b+c and a vector loop with
# contraction allowed, and the engine's own source compiled by the same
# compiler with contraction allowed, which must come out fused.
fused64='\s(fn?m(add|sub)|fml[as]l?2?)\s'
machine=$($triplet64-readelf -h "$arm64_build/zcald" | awk -F': *' '/Machine:/ { print $2 }')
[ "$machine" = AArch64 ] || fail "$arm64_build/zcald: machine '$machine', expected AArch64"
cat >"$probe/fma64.c" <<'EOF2'
float f(float a, float b, float c) { return a * b + c; }
void g(float *restrict a, const float *restrict b, const float *restrict c, int n) {
    for (int i = 0; i < n; i++) a[i] = a[i] * b[i] + c[i];
}
EOF2
$triplet64-gcc -O3 -c "$probe/fma64.c" -o "$probe/fma64.o"
$triplet64-objdump -d "$probe/fma64.o" >"$probe/fma64.s"
grep -qE '\sfmadd\s' "$probe/fma64.s" && grep -qE '\sfmla\s' "$probe/fma64.s" ||
    fail "control: $triplet64-gcc emitted no fmadd or no fmla for a*b+c; the scan would prove nothing"
$triplet64-g++ -O2 -std=c++17 -ffp-contract=fast -I"$here" -c "$here/acccali/acccali.cpp" \
    -o "$probe/engine-fused.o"
engine_fused=$($triplet64-objdump -d "$probe/engine-fused.o" | grep -cE "$fused64" || true)
[ "$engine_fused" -gt 0 ] ||
    fail "control: the engine compiled with contraction allowed has no fused multiply-add"
for lib in "$arm64_build/libzcal_core_real.a" "$arm64_build/libzcal_core.a" "$arm64_build/zcald" \
    "$arm64_build/tools/replay/zcal-replay"; do
    fused=$($triplet64-objdump -d "$lib" | grep -E "$fused64" || true)
    [ -z "$fused" ] || fail "fused multiply-add in $lib:"$'\n'"$fused"
done
echo "arm: no fused multiply-add in the AArch64 build (controls: a*b+c gives fmadd and fmla," \
    "the engine with contraction allowed gives $engine_fused) (${SECONDS}s)"

# --- unit tests under qemu. The three suites run side by side: each one's
# long pole is a single-threaded test, which would leave a core idle.
run_ctest() {  # name dir [ctest args...]
    local name=$1 dir=$2
    shift 2
    local status=0
    (cd "$dir" && ctest --output-on-failure -j"$jobs" "$@") >"$probe/ctest-$name.log" 2>&1 ||
        status=$?
    echo "$status" >"$probe/ctest-$name.status"
}
echo "arm: ctest in the three ARM builds (qemu)"
# zcal-fleet is a desk and cluster tool (x86-64 hosts); its tests simulate
# device-hours in forked workers, which under user-mode emulation take far
# longer than the whole check. The simulator they drive is tested under qemu
# by the sim suite.
run_ctest armhf "$arm_build" -E '^fleet$' &
run_ctest neon "$neon_build" -R "^($(IFS='|' && echo "${neon_tests[*]}"))\$" &
run_ctest arm64 "$arm64_build" -E '^fleet$' &
wait
# A failing test is reported at the end: the replay comparison still runs.
failed_tests=()
for name in armhf neon arm64; do
    status=$(cat "$probe/ctest-$name.status")
    if [ "$status" = 0 ]; then
        echo "arm:   $name: $(grep -E 'tests passed' "$probe/ctest-$name.log")"
    else
        cat "$probe/ctest-$name.log" >&2
        failed_tests+=("$name")
    fi
done
echo "arm: ARM tests done (${SECONDS}s)"

# --- streams: generated ones and recorded ones, replayed on all four builds.
# Generated once on x86-64 and compared with the armhf generator; the AArch64
# suite's streams test covers its generator.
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
arm64_replay=$(find_tool "$arm64_build" zcal-replay)
[ -n "$host_replay" ] && [ -n "$arm_replay" ] && [ -n "$neon_replay" ] && [ -n "$arm64_replay" ] ||
    fail "zcal-replay missing from a build (host '$host_replay', arm '$arm_replay'," \
        "neon '$neon_replay', arm64 '$arm64_replay')"

echo "arm: replaying $count streams ($rows sample rows) on x86-64, armhf, armhf+neon-vfpv4 and arm64"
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
    # The four runs of one stream side by side: qemu is the slow part.
    replay "$base.host" "$host_replay" "$csv" &
    replay "$base.arm" "${qemu[@]}" "$arm_replay" "$csv" &
    replay "$base.neon" "${qemu[@]}" "$neon_replay" "$csv" &
    replay "$base.arm64" "${qemu64[@]}" "$arm64_replay" "$csv" &
    wait
    lines=$(($(wc -l <"$base.host") - 2))  # the header and the exit line
    same=1
    for v in arm neon arm64; do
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
echo "arm: zcal-replay output byte-identical on x86-64, armhf, armhf+neon-vfpv4 and arm64:" \
    "$count streams, $rows sample rows, $compared result lines each (${SECONDS}s)"
[ ${#failed_tests[@]} = 0 ] || fail "ARM tests failed in ${failed_tests[*]}"
