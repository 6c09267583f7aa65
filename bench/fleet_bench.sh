#!/usr/bin/env bash
# Fleet speed, side by side with the simulator's single-run speed, in one run:
#  1. zcal-sim-bench: one simulated day (the 'day' scenario) in one process;
#  2. zcal-fleet: DEVICES devices of one day each from the default population,
#     on every core (worker processes), the trace off.
# Prints device-days per wall second and what 1000 device-days would take,
# against the goal of 1000 device-days in under 3 minutes of wall time. The
# load average is printed too: on a shared machine the figures are a floor.
#
# Usage: bench/fleet_bench.sh [DEVICES]   (default 24)
# Environment: ZCAL_BENCH_BUILD_DIR (default build-bench/, Release -O2).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${ZCAL_BENCH_BUILD_DIR:-$here/build-bench}
devices=${1:-24}
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release \
    "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" "-DCMAKE_C_FLAGS_RELEASE=-O2 -DNDEBUG" >/dev/null
cmake --build "$build" -j2 --target zcal-sim-bench zcal-fleet >/dev/null
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

echo "cores: $(nproc); load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
"$build/sim/zcal-sim-bench" day

# Wall, user and system seconds of the fleet and its workers.
TIMEFORMAT='%R %U %S'
times=$( { time "$build/fleet/zcal-fleet" -n "$devices" -t 24h -q -o "$out/fleet" 2>&1; } 2>&1 | tail -n 1)
read -r wall user sys <<<"$times"
cycles=$(grep -o '"cycles":[0-9]*' "$out/fleet/devices.jsonl" | cut -d: -f2 | paste -sd+ | bc)
awk -v d="$devices" -v w="$wall" -v cpu="$(echo "$user + $sys" | bc)" -v c="$cycles" -v cores="$(nproc)" \
    -v load="$(cut -d' ' -f1 /proc/loadavg)" 'BEGIN {
  rate = d / w
  printf "zcal-fleet: %d device-days (default population, 24 h each), %d workers: %.1f s wall, %.1f M cycles\n", d, cores, w, c / 1e6
  printf "  %.2f device-days per wall second, %.1f M cycles per wall second\n", rate, c / w / 1e6
  printf "  CPU time %.1f s: %.2f M cycles per CPU second, %.2f CPU seconds per device-day\n", cpu, c / cpu / 1e6, cpu / d
  printf "  1000 device-days: %.0f s of wall time at this rate; goal: under 180 s (%.1fx short)\n", 1000 / rate, (1000 / rate) / 180
  printf "  load average after: %s on %d cores%s\n", load, cores, (load > cores) ? " (loaded: other work shared the cores)" : ""
}'
