#!/usr/bin/env bash
# The main job: installs what is missing, builds the simulator, and runs the
# daemon's own code against the simulated chip with the default scenario.
# Arguments go to zcal-sim (try --help or --list).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${ZCAL_BUILD_DIR:-$here/build}
"$here/tools/deps.sh"
# Only what the run needs, and the build's chatter kept off stdout so that
# the simulator's output (or its --json) stands alone there.
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
if ! cmake --build "$build" -j"$(nproc)" --target zcal-sim >"$build/demo-build.log" 2>&1; then
  cat "$build/demo-build.log" >&2
  echo "zcal: build failed (log above, also in $build/demo-build.log)" >&2
  exit 1
fi
exec "$build/sim/zcal-sim" "$@"
