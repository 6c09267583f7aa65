#!/usr/bin/env bash
# Soak run: a simulated week of mixed use (tools/soak/soak-week.zsc, or
# the scenario given) through the real daemon code on the simulated chip.
# Checks the chip ends calibrated within one trim step, no NaN is ever written
# back or saved, the AOZ file is valid and restored at every restart, and
# memory stays flat; prints the figures. A few minutes; not part of tools/test.sh.
# Usage: tools/soak.sh [SCENARIO]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${ZCAL_BUILD_DIR:-$here/build}
cmake -S "$here" -B "$build" >/dev/null
cmake --build "$build" -j"$(nproc)" --target zcal_soak >/dev/null
data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT
"$build/tools/soak/zcal_soak" "${1:-$here/tools/soak/soak-week.zsc}" "$data"
