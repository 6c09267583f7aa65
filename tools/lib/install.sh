# Package installs that survive a busy package manager. Sourced by
# tools/deps.sh (which every check calls) and by the checks that fetch guest
# packages; never run by itself.
#
# On a fresh cloud machine the unattended upgrades hold the dpkg lock for
# minutes after boot, and apt-get fails at once with "Could not get lock".
# So every apt-get here first waits for the package manager's locks, saying
# who holds them, and then runs with DPkg::Lock::Timeout for the time left,
# which covers a lock taken again between the wait and the call.
#
# A failed install step returns (and tools/deps.sh exits with)
# $zcal_install_failed, which tools/test.sh reports as a failed install,
# not as a failed check.
#
# Environment: ZCAL_APT_WAIT (seconds to wait for the locks, default 900),
# ZCAL_APT_LOCKS (the lock files, space-separated; for the tests).

zcal_install_failed=75
: "${ZCAL_APT_WAIT:=900}"
if [ -n "${ZCAL_APT_LOCKS:-}" ]; then
    read -ra zcal_apt_locks <<<"$ZCAL_APT_LOCKS"
else
    zcal_apt_locks=(/var/lib/dpkg/lock-frontend /var/lib/dpkg/lock
        /var/lib/apt/lists/lock /var/cache/apt/archives/lock)
fi

# Prints "FILE is held by process PID (NAME)" for the first lock file that a
# process holds, from /proc/locks (fcntl, OFD and flock locks alike), or
# nothing.
zcal_apt_lock_holder() {
    local f dev ino pid
    for f in "${zcal_apt_locks[@]}"; do
        read -r dev ino < <(stat -c '%d %i' "$f" 2>/dev/null) || continue
        # /proc/locks names the file "MAJOR:MINOR:INODE", the numbers of the
        # device in hex; stat gives the device as one encoded number.
        pid=$(awk -v ino="$ino" -v dev="$dev" '
            BEGIN { want = sprintf("%02x:%02x:%d", int(dev / 256) % 4096,
                                   dev % 256 + (int(dev / 4096) - int(dev / 4096) % 256) % 1048576, ino) }
            { for (i = 2; i <= NF; i++) if ($i == want) { print $(i - 1); exit } }' /proc/locks)
        if [ -n "$pid" ]; then
            echo "$f is held by process $pid ($(cat "/proc/$pid/comm" 2>/dev/null || echo gone))"
            return 0
        fi
    done
}

# Waits until no lock is held, saying so every 15 s; fails after
# ZCAL_APT_WAIT seconds. Sets zcal_apt_waited to the seconds waited.
zcal_apt_wait() {
    local holder
    zcal_apt_waited=0
    while holder=$(zcal_apt_lock_holder) && [ -n "$holder" ]; do
        if [ "$zcal_apt_waited" -ge "$ZCAL_APT_WAIT" ]; then
            echo "zcal: the package manager is still busy after $zcal_apt_waited s: $holder; giving up (ZCAL_APT_WAIT=$ZCAL_APT_WAIT)" >&2
            return 1
        fi
        if [ $((zcal_apt_waited % 15)) = 0 ]; then
            echo "zcal: waiting for the package manager: $holder ($zcal_apt_waited s so far, at most $ZCAL_APT_WAIT s)" >&2
        fi
        sleep 1
        zcal_apt_waited=$((zcal_apt_waited + 1))
    done
}

# apt-get ARGS..., after the wait; returns $zcal_install_failed on failure.
zcal_apt_get() {
    zcal_apt_wait || return $zcal_install_failed
    local left=$((ZCAL_APT_WAIT - zcal_apt_waited))
    [ "$left" -ge 60 ] || left=60
    DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout="$left" "$@" ||
        return $zcal_install_failed
}

# Adds each foreign architecture that is missing, then updates the lists once.
zcal_add_architectures() {
    local arch foreign added=0
    # Read the list once: grep -q leaving a pipe early would fail it under pipefail.
    foreign=$(dpkg --print-foreign-architectures)
    for arch in "$@"; do
        grep -qx "$arch" <<<"$foreign" && continue
        echo "zcal: adding the $arch architecture" >&2
        zcal_apt_wait || return $zcal_install_failed
        dpkg --add-architecture "$arch" || return $zcal_install_failed
        added=1
    done
    [ "$added" = 0 ] || zcal_apt_get update -qq
}

# Installs the named packages that are not installed yet.
zcal_install() {
    local p missing=()
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" ||
            missing+=("$p")
    done
    [ ${#missing[@]} -gt 0 ] || return 0
    echo "zcal: installing ${missing[*]}" >&2
    zcal_apt_get update -qq || return
    zcal_apt_get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}
