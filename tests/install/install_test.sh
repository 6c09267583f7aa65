#!/usr/bin/env bash
# tools/deps.sh against a busy package manager: a lock file held by another
# process (flock) stands in for dpkg's, and a fake apt-get on PATH records
# its calls, so nothing here touches the machine's packages.
set -uo pipefail
src=${ZCAL_SOURCE_DIR:?}
work=$(mktemp -d)
holder=
trap '[ -z "$holder" ] || kill "$holder" 2>/dev/null; rm -rf "$work"' EXIT
failures=0
check() {  # description condition...
    local what=$1
    shift
    if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}
mkdir "$work/bin"
cat >"$work/bin/apt-get" <<'FAKE'
#!/bin/sh
echo "$*" >>"$ZCAL_FAKE_APT_LOG"
exit "${ZCAL_FAKE_APT_RC:-0}"
FAKE
chmod +x "$work/bin/apt-get"
export PATH="$work/bin:$PATH" ZCAL_FAKE_APT_LOG=$work/apt.log ZCAL_APT_LOCKS=$work/lock
touch "$work/lock"
hold() {  # seconds: holds the lock in the background
    flock "$work/lock" sleep "$1" &
    holder=$!
    for _ in $(seq 50); do grep -q "$(stat -c %i "$work/lock") " /proc/locks && return; sleep 0.05; done
}
deps() {  # wait-seconds: deps.sh for a package that is surely missing
    ZCAL_APT_WAIT=$1 bash "$src/tools/deps.sh" zcal-test-no-such-package >"$work/out" 2>&1
}

# Held for 3 s, waited for up to 20: says who holds it, then installs.
hold 3
start=$SECONDS
deps 20
rc=$?
check "waits for the lock and then installs (rc $rc)" [ "$rc" = 0 ]
check "waited until the lock was free ($((SECONDS - start)) s)" [ $((SECONDS - start)) -ge 2 ]
check "says who holds the lock" grep -q "waiting for the package manager: $work/lock is held by process $holder (flock)" "$work/out"
check "apt-get runs with the lock timeout, update then install" \
    grep -qx -- "-o DPkg::Lock::Timeout=[0-9]* install -y -qq --no-install-recommends zcal-test-no-such-package" "$work/apt.log"
check "the lists are updated first" grep -qx -- "-o DPkg::Lock::Timeout=[0-9]* update -qq" "$work/apt.log"
wait "$holder"

# Held longer than the wait: a failed install (75), and apt-get never ran.
: >"$work/apt.log"
hold 5
deps 1
rc=$?
check "gives up after ZCAL_APT_WAIT with the install status (rc $rc)" [ "$rc" = 75 ]
check "says it gives up" grep -q "still busy after 1 s: $work/lock is held by process $holder (flock); giving up" "$work/out"
check "apt-get was not called" [ ! -s "$work/apt.log" ]
kill "$holder" 2>/dev/null
wait "$holder" 2>/dev/null

# apt-get itself fails: the same install status, not a check's failure.
ZCAL_FAKE_APT_RC=100 deps 5
rc=$?
check "a failing apt-get gives the install status (rc $rc)" [ "$rc" = 75 ]
# Nothing missing: apt-get is not called at all.
: >"$work/apt.log"
ZCAL_APT_WAIT=1 bash "$src/tools/deps.sh" >"$work/out" 2>&1
rc=$?
check "nothing missing: exit 0 (rc $rc)" [ "$rc" = 0 ]
check "nothing missing: apt-get not called" [ ! -s "$work/apt.log" ]
[ "$failures" = 0 ]
