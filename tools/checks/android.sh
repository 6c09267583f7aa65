#!/usr/bin/env bash
# The Android tree files, as far as they can be checked without an Android tree.
#
# Checked here:
#  - android/Android.bp is valid Blueprint syntax and bpfmt-clean (exit 2 on a
#    syntax error, 1 when it is not formatted);
#  - every source pattern and file that Android.bp names exists in the repo;
#  - the init .rc runs the path that file_contexts labels, as a non-root user;
#  - android/sepolicy/*.te compiles with checkpolicy (after m4, as the Android
#    build does) inside a small stub policy that declares the platform's types,
#    attributes and classes that the .te uses, plus stand-ins for the two
#    Treble rules that decide the daemon's partition; a control shows that the
#    stand-ins really bite;
#  - android/sepolicy/file_contexts is valid against the compiled policy
#    (setfiles -c).
# Not checked here: Soong's own evaluation of Android.bp (module types, globs,
# dependencies), init's parsing of the .rc, and AOSP's real neverallow rules
# and sepolicy tests; those need an Android tree (m zcald selinux_policy).
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
android=$here/android

fail() {
    echo "android: FAILED: $*" >&2
    exit "${2:-1}"
}

"$here/tools/deps.sh" blueprint-tools checkpolicy m4 policycoreutils

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# --- Android.bp
bp=$android/Android.bp
[ -f "$bp" ] || fail "missing $bp"
if ! listed=$(cd "$android" && bpfmt -l Android.bp 2>"$work/bpfmt.err"); then
    cat "$work/bpfmt.err" >&2
    fail "Android.bp: syntax error" 2
fi
if [ -n "$listed" ]; then
    (cd "$android" && bpfmt -d Android.bp) >&2 || true
    fail "Android.bp is not formatted as bpfmt formats it"
fi
echo "android: Android.bp parses and is bpfmt-clean"

# Paths in Android.bp are relative to the checkout root, where the file goes.
missing=0
while read -r path; do
    if ! compgen -G "$here/$path" >/dev/null; then
        echo "android: Android.bp names '$path', which matches nothing" >&2
        missing=1
    fi
done < <(grep -oE '"[A-Za-z0-9_./*-]+\.(cpp|rc)"|"[a-z_]+/[A-Za-z0-9_/]*"' "$bp" | tr -d '"' |
    grep '/' | sort -u)
[ "$missing" = 0 ] || fail "Android.bp refers to files that do not exist"
echo "android: every file and pattern in Android.bp exists"

# --- init .rc
rc=$android/zcald.rc
exe=$(awk '$1 == "service" && $2 == "zcald" { print $3 }' "$rc")
[ -n "$exe" ] || fail "$rc: no zcald service"
user=$(awk '$1 == "user" { print $2 }' "$rc")
[ -n "$user" ] && [ "$user" != root ] || fail "$rc: zcald must run as a non-root user (user '$user')"
if grep -qE '^\s*capabilities\s+\S' "$rc"; then
    fail "$rc: zcald needs no capabilities"
fi
fc=$android/sepolicy/file_contexts
grep -qF "${exe//./\\.}" "$fc" || fail "$fc does not label $exe, the path $rc starts"
echo "android: zcald.rc starts $exe as '$user' without capabilities; file_contexts labels it"

# --- SELinux: the .te inside a stub of the platform policy
cat >"$work/macros.m4" <<'EOF'
define(`init_daemon_domain', `
type_transition init $1_exec:process $1;
allow init $1_exec:file { read getattr map execute open };
allow init $1:process transition;
allow $1 $1_exec:file { entrypoint open read execute getattr map };
')
EOF
cat >"$work/head.conf" <<'EOF'
class security
class process
class file
class dir
class chr_file
sid kernel
sid file
common file { ioctl read write create getattr setattr lock relabelfrom relabelto append map unlink link rename execute open }
class security { compute_av }
class process { transition dyntransition }
class file inherits file { execute_no_trans entrypoint }
class dir inherits file { add_name remove_name reparent search rmdir }
class chr_file inherits file
sensitivity s0;
dominance { s0 }
category c0;
level s0:c0;
# The grammar wants one MLS constraint; this one touches a class nothing uses.
mlsconstrain security { compute_av } ( l1 eq l2 );
attribute domain;
attribute coredomain;
attribute file_type;
attribute exec_type;
attribute system_file_type;
attribute dev_type;
attribute data_file_type;
attribute core_data_file_type;
type kernel, domain, coredomain;
type init, domain, coredomain;
type vendor_daemon, domain;
type system_file, file_type, system_file_type;
type device, file_type, dev_type;
type system_data_file, file_type, data_file_type, core_data_file_type;
type vendor_data_file, file_type, data_file_type;
type vendor_gsensor_device, dev_type;
EOF
cat >"$work/tail.conf" <<'EOF'
# Stand-ins for the platform's Treble rules (approximations, not AOSP's text):
# only core domains write core data, and core domains keep off device nodes
# that the vendor policy types.
neverallow { domain -coredomain } core_data_file_type:dir { write add_name remove_name };
neverallow { domain -coredomain } core_data_file_type:file { create write rename unlink };
neverallow coredomain vendor_gsensor_device:chr_file { open read write ioctl };
role r;
role r types { domain };
user u roles { r } level s0 range s0 - s0:c0;
sid kernel u:r:kernel:s0
sid file u:object_r:system_file:s0
EOF
compile() {  # te-file output
    cat "$work/head.conf" >"$work/policy.conf"
    m4 "$work/macros.m4" "$1" >>"$work/policy.conf"
    cat "$work/tail.conf" >>"$work/policy.conf"
    checkpolicy -M -c 30 -o "$2" "$work/policy.conf" >"$work/checkpolicy.log" 2>&1
}
tes=("$android"/sepolicy/*.te)
[ -e "${tes[0]}" ] || fail "no .te files in android/sepolicy"
cat "${tes[@]}" >"$work/all.te"
if ! compile "$work/all.te" "$work/policy.bin"; then
    cat "$work/checkpolicy.log" >&2
    fail "checkpolicy rejects android/sepolicy"
fi
echo "android: android/sepolicy compiles with checkpolicy in the stub policy"

# Control: the same policy in a vendor (non-core) domain must break the
# stand-in rule, or the check above proves nothing about the partition.
sed 's/^type zcald, domain, coredomain;/type zcald, domain;/' "$work/all.te" >"$work/vendor.te"
cmp -s "$work/all.te" "$work/vendor.te" && fail "control: could not make zcald a vendor domain"
if compile "$work/vendor.te" "$work/vendor.bin"; then
    fail "control: a vendor zcald writing /data/misc passed the stand-in neverallow"
fi
grep -q neverallow "$work/checkpolicy.log" || fail "control failed for another reason: $(cat "$work/checkpolicy.log")"
echo "android: control: as a vendor domain the policy breaks the core-data rule, as it should"

if ! setfiles -c "$work/policy.bin" "$fc" >"$work/setfiles.log" 2>&1; then
    cat "$work/setfiles.log" >&2
    fail "file_contexts does not match the policy"
fi
echo "android: file_contexts is valid against the compiled policy"
