#!/usr/bin/env bash
# Every test: installs what is missing, builds, runs the host test suite, then
# every further check in tools/checks/ (each installs what it needs itself).
set -uo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/tools/deps.sh" || exit 1
"$here/tools/build.sh" || exit 1

failed=()
(cd "${ZCAL_BUILD_DIR:-$here/build}" && ctest --output-on-failure -j"$(nproc)") || failed+=(host)
for check in "$here"/tools/checks/*.sh; do
  [ -e "$check" ] || continue
  name=$(basename "$check" .sh)
  echo "== check: $name"
  bash "$check" || failed+=("$name")
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "zcal: FAILED: ${failed[*]}"
  exit 1
fi
echo "zcal: all checks passed"
