#!/usr/bin/env bash
# The daemon's simulated runs under valgrind memcheck, and a heap count that
# proves the polling cycle allocates nothing.
#  1. zcal-sim runs shipped scenarios (the real loop, engine and AOZ code on the
#     simulated chip): any memcheck error or definite leak fails the check.
#  2. zcal_cycle_probe runs the daemon behind heap-free hooks for 1 cycle and
#     for 100000 cycles (restores, programmings, saves, failing calls, new
#     processes): both must report the same number of allocations.
# Uses the host build tree (build/ or $ZCAL_BUILD_DIR); about a minute.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
"$here/tools/deps.sh" valgrind
build=${ZCAL_BUILD_DIR:-$here/build}
cmake -S "$here" -B "$build" >/dev/null
cmake --build "$build" -j"$(nproc)" --target zcal-sim zcal_cycle_probe >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
vg=(valgrind --tool=memcheck --error-exitcode=99 --leak-check=full
    --errors-for-leak-kinds=definite)
status=0

# name[:duration]: the short ones whole, the long ones cut to a few minutes.
for run in desk upside-down write-fail readonly-data glitches stale-file \
           hot:2m temperature:3m carried:3m day:3m; do
  name=${run%%:*}
  dur=()
  [ "$run" != "$name" ] && dur=(-t "${run#*:}")
  if "${vg[@]}" --log-file="$work/vg-$name.log" "$build/sim/zcal-sim" -q --trace=off \
       "${dur[@]}" -o "$work/out-$name" "$name" >"$work/sim-$name.log" 2>&1; then
    echo "memcheck zcal-sim $name: $(grep -o 'ERROR SUMMARY: [0-9]* errors' "$work/vg-$name.log")"
  else
    echo "memcheck zcal-sim $name: FAILED"; tail -30 "$work/vg-$name.log"; status=1
  fi
done

allocs() {
  mkdir -p "$work/data-$1"
  "${vg[@]}" --log-file="$work/probe-$1.log" "$build/tools/cycle_probe/zcal_cycle_probe" "$1" \
    "$work/data-$1" >"$work/probe-$1.out"
  sed -n 's/.*total heap usage: \([0-9,]*\) allocs.*/\1/p' "$work/probe-$1.log" | tr -d ,
}
short=$(allocs 1) && long=$(allocs 100000) || { echo "zcal_cycle_probe: FAILED"; exit 1; }
echo "heap: $short allocations after 1 cycle, $long after 100000 ($(cat "$work/probe-100000.out"))"
if grep -q 'trim writes 0,' "$work/probe-100000.out"; then
  echo "heap: FAILED: the long run programmed nothing, so it proves too little"; status=1
fi
if [ -z "$short" ] || [ "$short" != "$long" ]; then
  echo "heap: FAILED: the polling cycle allocates"; status=1
fi
exit $status
