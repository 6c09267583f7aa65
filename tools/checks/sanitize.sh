#!/usr/bin/env bash
# The whole test suite again, built with AddressSanitizer and UndefinedBehaviorSanitizer.
# Any report fails the run (-fno-sanitize-recover, halt_on_error).
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${ZCAL_ASAN_BUILD_DIR:-$here/build-asan}
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DZCAL_SANITIZE=ON >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null
cd "$build"
ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:abort_on_error=1 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --output-on-failure -j"$(nproc)"
