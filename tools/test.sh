#!/usr/bin/env bash
# Every test: installs what is missing, builds, and runs the whole suite.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/tools/deps.sh"
"$here/tools/build.sh"
cd "${ZCAL_BUILD_DIR:-$here/build}"
ctest --output-on-failure -j"$(nproc)"
