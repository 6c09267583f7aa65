#!/usr/bin/env bash
# The Android tree files, as far as they can be checked without an Android tree.
#
# Checked here:
#  - the checkout has one Android.bp, at its root, where Soong reads it with
#    the paths it names: valid Blueprint syntax and bpfmt-clean (exit 2 on a
#    syntax error, 1 when it is not formatted); every source pattern and file
#    it names exists relative to the root, none leaves it (a control resolves
#    the same names from android/ and must miss); no compile_multilib that
#    drops the module from 64-bit-only products;
#  - the init .rc runs, as a non-root user without capabilities, a path that
#    file_contexts labels, and starts the service only on a vendor property;
#  - file_contexts gives each path its label as libselinux looks it up
#    (selabel_lookup), the binary under both /system_ext and
#    /system/system_ext; a control shows a pattern naming /system_ext alone
#    fails the second;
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

"$here/tools/deps.sh" blueprint-tools checkpolicy m4 policycoreutils selinux-utils

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# --- Android.bp: Soong reads every one in the tree, so a second copy would
# define each module twice, and one below the root could not name the sources.
bps=$(cd "$here" && find . -path ./.git -prune -o \( -name Android.bp -o -name Blueprints \) -print | sort)
[ "$bps" = ./Android.bp ] ||
    fail "the checkout must hold exactly one Blueprint file, ./Android.bp; found: ${bps:-none}"
bp=$here/Android.bp
if ! listed=$(cd "$here" && bpfmt -l Android.bp 2>"$work/bpfmt.err"); then
    cat "$work/bpfmt.err" >&2
    fail "Android.bp: syntax error" 2
fi
if [ -n "$listed" ]; then
    (cd "$here" && bpfmt -d Android.bp) >&2 || true
    fail "Android.bp is not formatted as bpfmt formats it"
fi
echo "android: ./Android.bp is the checkout's only Blueprint file; it parses and is bpfmt-clean"

grep -oE '"[A-Za-z0-9_./*-]+\.(cpp|rc)"|"[a-z_]+/[A-Za-z0-9_/]*"' "$bp" | tr -d '"' |
    grep '/' | sort -u >"$work/paths"
[ -s "$work/paths" ] || fail "found no paths in Android.bp"
unresolved() {  # base-dir: prints the names in Android.bp that match nothing there
    while read -r path; do
        compgen -G "$1/$path" >/dev/null || echo "$path"
    done <"$work/paths"
}
missing=$(unresolved "$here")
[ -z "$missing" ] || fail "Android.bp names what does not exist under the root:"$'\n'"$missing"
if grep -nE '"(/|\.\./)|/\.\./' "$bp"; then
    fail "Android.bp names a path outside its folder"
fi
[ -n "$(unresolved "$android")" ] ||
    fail "control: the names also resolve from android/, so the check above proves nothing"
echo "android: the $(wc -l <"$work/paths") paths in Android.bp exist relative to the root" \
    "(control: from android/ they do not)"

# The default is the primary architecture; "32" or "64" would leave zcald out
# of some products without an error.
if grep -nE 'compile_multilib:' "$bp" | grep -vE 'compile_multilib: "(first|both)"'; then
    fail "Android.bp: compile_multilib other than \"first\" or \"both\""
fi

# --- init .rc
rc=$android/zcald.rc
exe=$(awk '$1 == "service" && $2 == "zcald" { print $3 }' "$rc")
[ -n "$exe" ] || fail "$rc: no zcald service"
user=$(awk '$1 == "user" { print $2 }' "$rc")
[ -n "$user" ] && [ "$user" != root ] || fail "$rc: zcald must run as a non-root user (user '$user')"
if grep -qE '^\s*capabilities\s+\S' "$rc"; then
    fail "$rc: zcald needs no capabilities"
fi
# Without the chip the daemon exits and init restarts it forever: the service
# is disabled, and an action conditioned on a vendor property starts it.
# Sections: the service's options until the next "on"/"service" line.
awk '$1 == "service" { in_svc = ($2 == "zcald") } $1 == "on" { in_svc = 0 }
     in_svc && $1 == "disabled" { found = 1 } END { exit !found }' "$rc" ||
    fail "$rc: the zcald service is not disabled"
trigger=$(awk '$1 == "on" { trig = $0 } $1 == "service" { trig = "" }
     trig != "" && $1 == "start" && $2 == "zcald" { print trig }' "$rc")
[ -n "$trigger" ] || fail "$rc: no action starts zcald"
grep -qE 'property:ro\.vendor\.[A-Za-z0-9_.]+=1' <<<"$trigger" ||
    fail "$rc: zcald is started by '$trigger', not on a vendor property"
echo "android: zcald.rc starts $exe as '$user' without capabilities, disabled until '$trigger'"

# --- file_contexts: the labels as libselinux finds them
fc=$android/sepolicy/file_contexts
label_of() {  # file_contexts path: the context, empty when none matches
    { selabel_lookup -b file -f "$1" -k "$2" 2>/dev/null || true; } | sed -n 's/^Default context: //p'
}
expect_label() {  # path context
    local got
    got=$(label_of "$fc" "$1")
    [ "$got" = "$2" ] || fail "$fc: $1 is labelled '$got', expected $2"
}
expect_label "$exe" u:object_r:zcald_exec:s0
expect_label /system_ext/bin/zcald u:object_r:zcald_exec:s0
expect_label /system/system_ext/bin/zcald u:object_r:zcald_exec:s0
expect_label /dev/gsensor u:object_r:zcal_gsensor_device:s0
expect_label /data/misc/lookupaoz.dat u:object_r:zcal_aoz_data_file:s0
expect_label /data/misc/lookupaoz.dat.tmp u:object_r:zcal_aoz_data_file:s0
for other in /system/bin/zcald /data/misc/lookupaoz.datx /data/misc /data/misc/other; do
    expect_label "$other" ""
done
printf '/system_ext/bin/zcald u:object_r:zcald_exec:s0\n' >"$work/fc.old"
[ -z "$(label_of "$work/fc.old" /system/system_ext/bin/zcald)" ] ||
    fail "control: a /system_ext-only pattern labelled /system/system_ext/bin/zcald"
echo "android: file_contexts labels the binary under /system_ext and /system/system_ext," \
    "the node and the AOZ files, nothing else (control: /system_ext alone misses the second)"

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
