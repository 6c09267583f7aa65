#!/usr/bin/env bash
# Builds and runs the benchmarks (bench/, Google Benchmark) and the footprint
# check, in a Release build at -O2.
#
# Usage: tools/bench.sh [benchmark options, e.g. --benchmark_filter=Update]
# Environment: ZCAL_BENCH_BUILD_DIR (default build-bench/).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${ZCAL_BENCH_BUILD_DIR:-$here/build-bench}

"$here/tools/deps.sh" libbenchmark-dev
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DZCAL_BUILD_BENCH=ON -DZCAL_BUILD_TESTS=OFF \
    "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" "-DCMAKE_C_FLAGS_RELEASE=-O2 -DNDEBUG" >/dev/null
cmake --build "$build" -j2 --target zcal-bench zcal-footprint zcald >/dev/null

"$build/bench/zcal-bench" "$@"
echo
"$build/bench/zcal-footprint"
stripped=$(mktemp)
trap 'rm -f "$stripped"' EXIT
strip -o "$stripped" "$build/zcald"
echo "zcald, stripped ($(uname -m)):     $(stat -c %s "$stripped") bytes"
# The 32-bit ARM build, when one is there (tools/checks/arm.sh makes it).
arm_zcald=${ZCAL_ARM_BUILD_DIR:-$here/build-armhf}/zcald
if [ -f "$arm_zcald" ] && command -v arm-linux-gnueabihf-strip >/dev/null; then
    arm-linux-gnueabihf-strip -o "$stripped" "$arm_zcald"
    echo "zcald, stripped (armhf):      $(stat -c %s "$stripped") bytes ($arm_zcald)"
fi
