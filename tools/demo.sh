#!/usr/bin/env bash
# The main job: installs what is missing, builds, and runs the daemon against
# the simulated chip with the default scenario.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/tools/deps.sh"
"$here/tools/build.sh"
exec "${ZCAL_BUILD_DIR:-$here/build}/sim/zcal-sim" "$@"
