#!/usr/bin/env bash
# A short libFuzzer run of every fuzz target on its corpus (clang, ASan, UBSan).
# ZCAL_FUZZ_SECONDS sets the time per target (default 15). For a long run:
#   ZCAL_FUZZ_SECONDS=3600 tools/checks/fuzz.sh
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
"$here/tools/deps.sh" clang libclang-rt-14-dev
build=${ZCAL_FUZZ_BUILD_DIR:-$here/build-fuzz}
seconds=${ZCAL_FUZZ_SECONDS:-15}
CC=clang CXX=clang++ cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZCAL_FUZZ=ON -DZCAL_BUILD_TESTS=OFF -DZCAL_BUILD_SIM=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null

status=0
for target in "$build"/fuzz/fuzz_*; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  corpus="$here/fuzz/corpus/${name#fuzz_}"
  work=$(mktemp -d)
  # New inputs go to a scratch folder; the corpus in the repo stays as it is.
  if "$target" -max_total_time="$seconds" -max_len=16384 -print_final_stats=0 \
       -artifact_prefix="$work/" "$work" "$corpus" >"$work/log" 2>&1; then
    echo "$name: $(grep -E '^Done [0-9]+ runs' "$work/log" || echo 'finished')"
  else
    echo "$name: FAILED"; tail -40 "$work/log"; status=1
  fi
  rm -rf "$work"
done
exit $status
