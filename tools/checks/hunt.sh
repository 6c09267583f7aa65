#!/usr/bin/env bash
# zcal-fleet hunt, CI-sized:
#  1. the default hunt (seed 1, 2000 evaluations of at most 30 minutes, 4
#     groups) on two workers; its table and every finding with its minimal
#     scenario are printed. Findings do not fail the check: on main they are what the hunt
#     is for (fleet/HUNT.md, "In CI");
#  2. each distinct minimal scenario, scored alone by "hunt --check", still
#     violates what its finding says;
#  3. a small hunt in two shards through GNU parallel, merged by
#     "zcal-fleet report", gives the single run's report byte for byte;
#  4. a bad option exits 2 with its reason.
# The check fails only when the tool does. About a minute; up to three beside
# other builds.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
"$here/tools/deps.sh" parallel
build=${ZCAL_BUILD_DIR:-$here/build}
cmake -S "$here" -B "$build" >/dev/null
cmake --build "$build" -j2 --target zcal-fleet zcal-sim >/dev/null
fleet=$build/fleet/zcal-fleet

work=$(mktemp -d /tmp/zcal-hunt-check.XXXXXX)
trap 'rm -rf "$work"' EXIT
status=0
fail() { echo "hunt: FAILED: $*"; status=1; }
t0=$(date +%s)

# 1. The CI-sized hunt.
"$fleet" hunt --seed 1 -e 2000 -t 30m --groups 4 -j 2 -q -o "$work/ci" ||
  { fail "the CI hunt exited $?"; exit 1; }
echo "hunt: CI-sized hunt in $(($(date +%s) - t0)) s"
# The report without its blank lines and the per-finding file lines.
grep -v '^$' "$work/ci/report.txt" | grep -v '^  \(reproduce\|plot\): ' |
  sed 's/^\[/finding [/; s/^/hunt: /'

# 2. Each minimal scenario alone still shows its violation.
checked=0
for f in "$work"/ci/findings/*.zsc; do
  case "$f" in *-original.zsc) continue ;; esac
  name=$(basename "$f" .zsc)
  clause=${name%-g*}
  case "$clause" in
    never-worse-end) clause=never-worse/end ;;
    never-worse-still) clause=never-worse/still ;;
  esac
  out=$("$fleet" hunt --check "$f") || true
  if [ "$clause" = crash ]; then
    grep -q ": crash: " <<<"$out" || fail "$name does not crash alone"
  elif ! grep -qE ": $clause +VIOLATED" <<<"$out"; then
    fail "$name alone does not violate $clause: $out"
  fi
  checked=$((checked + 1))
done
echo "hunt: $checked minimal scenarios replayed alone, each with its violation"

# 3. Shards through GNU parallel, merged.
small=(--seed 2 -e 120 -t 10m --groups 3)
"$fleet" hunt "${small[@]}" -j 2 -q -o "$work/one"
parallel --will-cite --jobs 2 --halt now,fail=1 \
  "$fleet" hunt "${small[@]}" -q -j 1 --shard '{}/2' --lines "$work/shard-{}.jsonl" ::: 0 1
"$fleet" report -q -o "$work/merged" "$work/shard-1.jsonl" "$work/shard-0.jsonl"
if diff -r "$work/one" "$work/merged" >"$work/diff" 2>&1; then
  echo "hunt: 2 shards through GNU parallel, merged: report byte-identical to the single run" \
    "($(find "$work/one" -type f | wc -l) files)"
else
  fail "the merged shards differ from the single run"
  head -20 "$work/diff"
fi
if "$fleet" report -q -o "$work/part" "$work/shard-0.jsonl" 2>"$work/err"; then
  fail "a missing shard was not noticed"
else
  echo "hunt: a missing shard: $(cat "$work/err")"
fi

# 4. A bad option.
set +e
"$fleet" hunt --shard 4/4 2>"$work/err"
rc=$?
set -e
[ $rc = 2 ] && grep -qx 'zcal-fleet: hunt: --shard takes K/N with 0 <= K < N, such as 0/4' "$work/err" ||
  fail "bad option: exit $rc, $(cat "$work/err")"
echo "hunt: bad option: exit $rc, $(cat "$work/err")"

echo "hunt: $(($(date +%s) - t0)) s"
exit $status
