#!/usr/bin/env bash
# Every test: installs what is missing, builds, runs the host test suite, then
# every further check in tools/checks/ (each installs what it needs itself).
# A check that exits 75 could not install its packages (tools/lib/install.sh):
# that is reported as a failed install, apart from the checks that failed.
set -uo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
install_failed=75
"$here/tools/deps.sh"
rc=$?
if [ "$rc" != 0 ]; then
  echo "zcal: FAILED: install of the build packages (tools/deps.sh exit $rc); nothing was built or run"
  exit 1
fi
"$here/tools/build.sh" || exit 1

failed=()
not_installed=()
(cd "${ZCAL_BUILD_DIR:-$here/build}" && ctest --output-on-failure -j"$(nproc)") || failed+=(host)
for check in "$here"/tools/checks/*.sh; do
  [ -e "$check" ] || continue
  name=$(basename "$check" .sh)
  echo "== check: $name"
  start=$SECONDS
  bash "$check"
  rc=$?
  echo "== check: $name: exit $rc after $((SECONDS - start)) s"
  if [ "$rc" = "$install_failed" ]; then
    not_installed+=("$name")
  elif [ "$rc" != 0 ]; then
    failed+=("$name")
  fi
done

if [ ${#not_installed[@]} -gt 0 ]; then
  echo "zcal: FAILED to install the packages of: ${not_installed[*]} (these checks did not run; see 'zcal:' lines above)"
fi
if [ ${#failed[@]} -gt 0 ]; then
  echo "zcal: FAILED: ${failed[*]}"
fi
if [ ${#failed[@]} -gt 0 ] || [ ${#not_installed[@]} -gt 0 ]; then
  exit 1
fi
echo "zcal: all checks passed"
