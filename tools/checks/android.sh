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
#  - Android.bp uses only the module types and properties of a table below,
#    each with the AOSP file (Android 14's build/soong) that defines it, with
#    the right kind of value (string, bool, list); no module name twice; every
#    defaults, ":filegroup" and library it names is defined in it or is a
#    known platform library; controls: a misspelled type, an unknown or
#    misplaced property, a wrong kind, a duplicate name and dangling
#    references each fail;
#  - zcald.rc spaces the restarts of a daemon that finds no chip
#    (restart_period), with a control;
#  - the ioctl codes of gsensor/gsensor.h, compiled, equal the compiled
#    policy's allowxperm set (sesearch), with controls that drop a code and
#    change one;
#  - every permission zcald uses at run time is in the compiled policy
#    (sesearch): the node, /data/misc, the AOZ files and their names'
#    type_transitions, the log socket, the exec transition, ueventd's right
#    to label the node (dev_type); a control per permission takes it out of
#    the .te, and the query must then miss it.
# Checked against what: no AOSP tree is here. The table of module types and
# properties, the stub policy and its stand-ins (the Treble rules, the log
# socket granted to every domain, ueventd's rule on dev_type, the
# init_daemon_domain macro) were written from AOSP 14's sources as we know
# them, not read from a tree; they catch our own mistakes against that model.
# Not checked here: Soong's own evaluation of Android.bp (globs, variants,
# the real property structs), init's parsing of the .rc, and AOSP's real
# policy, neverallow rules and sepolicy tests; those need an Android tree
# (m zcald selinux_policy).
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
android=$here/android

fail() {
    echo "android: FAILED: $*" >&2
    exit "${2:-1}"
}

"$here/tools/deps.sh" blueprint-tools checkpolicy m4 policycoreutils selinux-utils setools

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

# Module types and properties. Each row names where AOSP defines it
# (build/soong, Android 14); a property may appear only in the module types
# listed, with its kind of value. compile_multilib: the default is the
# primary architecture; "32" or "64" would leave zcald out of some products
# without an error.
sed 's/ *#.*//' >"$work/bp-table" <<'TABLE'
type cc_defaults                              # cc/cc.go (defaultsFactory)
type cc_library_static                        # cc/library.go
type cc_binary                                # cc/binary.go
type cc_test                                  # cc/test.go
type filegroup                                # android/filegroup.go
prop name string all                          # android/module.go (nameProperties)
prop defaults list cc_*                       # android/defaults.go
prop srcs list cc_*,filegroup                 # cc/compiler.go, android/filegroup.go
prop exclude_srcs list cc_*,filegroup         # cc/compiler.go, android/filegroup.go
prop cflags list cc_*                         # cc/compiler.go (BaseCompilerProperties)
prop cpp_std string cc_*                      # cc/compiler.go
prop local_include_dirs list cc_*             # cc/compiler.go
prop export_include_dirs list cc_defaults,cc_library_static  # cc/library.go (FlagExporterProperties)
prop shared_libs list cc_*                    # cc/linker.go (BaseLinkerProperties)
prop static_libs list cc_*                    # cc/linker.go
prop compile_multilib string cc_*             # android/module.go (commonProperties)
prop system_ext_specific bool cc_*            # android/module.go (commonProperties)
prop init_rc list cc_*                        # android/module.go (commonProperties)
prop test_suites list cc_test,cc_defaults     # cc/test.go (TestBinaryProperties)
extern liblog                                 # system/logging/liblog/Android.bp
value compile_multilib first
value compile_multilib both
value test_suites device-tests
value test_suites general-tests
TABLE
blueprint() {  # file: its mistakes, one a line; fails when there is one
    awk -f "$here/tools/checks/android/blueprint.awk" "$work/bp-table" "$1"
}
blueprint "$bp" >&2 || fail "Android.bp uses what the table does not know (above)"
# Controls: each mistake in a copy of Android.bp must be caught.
bp_controls=(
    's/^cc_binary {/cc_binery {/|unknown module type "cc_binery"'
    's/^    cflags: \[/    cflag: [/|unknown property "cflag"'
    's/^    name: "zcal_core_srcs",/&\n    cflags: ["-O2"],/|property "cflags" does not belong to filegroup'
    's/system_ext_specific: true/system_ext_specific: "true"/|takes a bool'
    's/name: "zcal-probe"/name: "zcald"/|module "zcald" defined twice'
    's/defaults: \["zcal_defaults"\]/defaults: ["zcal_default"]/|defaults "zcal_default" is no defaults module'
    's/":zcal_core_srcs"/":zcal_core_src"/|names no filegroup here'
    's/static_libs: \["libzcal"\]/static_libs: ["libzcl"]/|static_libs "libzcl" is no library'
    's/compile_multilib: "first"/compile_multilib: "32"/|compile_multilib may not be "32"'
)
for c in "${bp_controls[@]}"; do
    sed "${c%%|*}" "$bp" >"$work/bp-control"
    cmp -s "$bp" "$work/bp-control" && fail "control '${c%%|*}' changed nothing in Android.bp"
    if blueprint "$work/bp-control" >"$work/bp-control.out"; then
        fail "control: Android.bp with '${c%%|*}' passed the table check"
    fi
    grep -qF "${c#*|}" "$work/bp-control.out" ||
        fail "control '${c%%|*}' failed for another reason: $(cat "$work/bp-control.out")"
done
echo "android: Android.bp: $(grep -c '^[a-z_]* {' "$bp") modules of known types, every property" \
    "in the table with its kind, no name twice, every reference defined" \
    "(${#bp_controls[@]} controls, one mistake each, all caught)"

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
# Where the property is set but the chip is missing, the daemon exits at once;
# init's default restart every 5 s would fill the logs for ever.
restart_period() {  # rc: the zcald service's restart_period, or nothing
    awk '$1 == "service" { in_svc = ($2 == "zcald") } $1 == "on" { in_svc = 0 }
         in_svc && $1 == "restart_period" { print $2 }' "$1"
}
period=$(restart_period "$rc")
[ -n "$period" ] && [ "$period" -ge 60 ] ||
    fail "$rc: zcald needs a restart_period of at least 60 s (has '${period:-none}')"
grep -v restart_period "$rc" >"$work/rc-control"
[ -z "$(restart_period "$work/rc-control")" ] || fail "control: restart_period still found"
echo "android: zcald.rc starts $exe as '$user' without capabilities, disabled until '$trigger'," \
    "restarts spaced $period s (control: without the line the check fails)"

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
class sock_file
class unix_dgram_socket
sid kernel
sid file
common file { ioctl read write create getattr setattr lock relabelfrom relabelto append map unlink link rename execute open }
class security { compute_av }
class process { transition dyntransition }
class file inherits file { execute_no_trans entrypoint }
class dir inherits file { add_name remove_name reparent search rmdir }
class chr_file inherits file
class sock_file inherits file
class unix_dgram_socket { create connect write sendto }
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
type ueventd, domain, coredomain;
type logd, domain, coredomain;
type logdw_socket, file_type;
EOF
cat >"$work/tail.conf" <<'EOF'
# Stand-ins for the platform's Treble rules (approximations, not AOSP's text):
# only core domains write core data, and core domains keep off device nodes
# that the vendor policy types.
neverallow { domain -coredomain } core_data_file_type:dir { write add_name remove_name };
neverallow { domain -coredomain } core_data_file_type:file { create write rename unlink };
neverallow coredomain vendor_gsensor_device:chr_file { open read write ioctl };
# Stand-ins for platform grants zcald relies on: every domain may log through
# the logdw socket (as AOSP's domain.te grants), and ueventd creates and
# labels every node of a dev_type type (as AOSP's ueventd.te allows).
allow domain logdw_socket:sock_file write;
allow domain logd:unix_dgram_socket sendto;
allow domain self:unix_dgram_socket { create connect write };
allow ueventd dev_type:chr_file { create getattr setattr relabelfrom relabelto unlink };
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

# --- the driver's ioctl codes: gsensor/gsensor.h against the policy's allowxperm
names=$(grep -oE 'constexpr uint32_t GSENSOR_IOCTL_[A-Z_]+' "$here/gsensor/gsensor.h" | awk '{ print $3 }')
[ "$(echo "$names" | wc -l)" -ge 8 ] || fail "found only $(echo "$names" | wc -l) codes in gsensor/gsensor.h"
{
    echo '#include <stdio.h>'
    echo '#include "gsensor/gsensor.h"'
    echo 'int main() {'
    for n in $names; do echo "    printf(\"0x%04x\\n\", $n & 0xFFFFu);"; done
    echo '}'
} >"$work/codes.cpp"
g++ -std=c++17 -I "$here" -o "$work/codes" "$work/codes.cpp" ||
    fail "cannot compile the ioctl codes of gsensor/gsensor.h"
"$work/codes" | sort -u >"$work/codes.header"
policy_codes() {  # policy: the allowxperm ioctl codes of zcald on the node, ranges expanded
    sesearch --allowxperm -s zcald -t zcal_gsensor_device -c chr_file "$1" |
        sed -n 's/.* ioctl { *\(.*\) *};.*/\1/p; s/.* ioctl \(0x[0-9a-f-]*\);.*/\1/p' | tr ' ' '\n' |
        while IFS=- read -r from to; do
            [ -n "$from" ] || continue
            for ((c = from; c <= ${to:-$from}; c++)); do printf '0x%04x\n' "$c"; done
        done | sort -u
}
codes_differ() {  # policy: prints how the policy's codes differ from the header's
    policy_codes "$1" >"$work/codes.policy"
    comm -3 "$work/codes.header" "$work/codes.policy" |
        awk -F'\t' '$1 != "" { printf "missing %s; ", $1 } $2 != "" { printf "extra %s; ", $2 }'
}
diff=$(codes_differ "$work/policy.bin")
[ -z "$diff" ] || fail "allowxperm of zcald on zcal_gsensor_device differs from gsensor/gsensor.h: $diff"
# Controls: a code dropped from the .te, and one changed, must both show.
for c in 's/ 0x8521//|missing 0x8521' 's/0x8513/0x8515/|missing 0x8513; extra 0x8515'; do
    sed "${c%%|*}" "$work/all.te" >"$work/xperm.te"
    cmp -s "$work/all.te" "$work/xperm.te" && fail "control '${c%%|*}' changed nothing in the .te"
    compile "$work/xperm.te" "$work/xperm.bin" || fail "control '${c%%|*}': $(cat "$work/checkpolicy.log")"
    [ "$(codes_differ "$work/xperm.bin")" = "${c#*|}; " ] ||
        fail "control: '${c%%|*}' in the .te gave '$(codes_differ "$work/xperm.bin")'"
done
echo "android: allowxperm grants exactly the $(wc -l <"$work/codes.header") ioctl codes of" \
    "gsensor/gsensor.h ($(tr '\n' ' ' <"$work/codes.header" | sed 's/ $//'));" \
    "controls: a dropped and a changed code are caught"

# --- every permission zcald uses at run time, in the compiled policy
# Rows: what is done | source target class | permissions. A class written
# "=class" asks for a type_transition: the object's name ("-" for none) and
# the type it must get.
cat >"$work/runtime" <<'ROWS'
open, read, write the node, its ioctls|zcald zcal_gsensor_device chr_file|open read write ioctl
look up /data/misc|zcald system_data_file dir|search
create lookupaoz.dat.tmp in /data/misc|zcald system_data_file dir|write add_name
rename over lookupaoz.dat, remove a stale file|zcald system_data_file dir|remove_name
fsync /data/misc after the rename|zcald system_data_file dir|open read
write, fsync and read the AOZ files|zcald zcal_aoz_data_file file|create open read write
rename the temporary file, remove the file|zcald zcal_aoz_data_file file|rename unlink
the temporary file gets its type|zcald system_data_file =file|lookupaoz.dat.tmp zcal_aoz_data_file
the AOZ file gets its type|zcald system_data_file =file|lookupaoz.dat zcal_aoz_data_file
log: liblog's socket|zcald zcald unix_dgram_socket|create connect write
log: the logdw socket|zcald logdw_socket sock_file|write
log: to logd|zcald logd unix_dgram_socket|sendto
init starts zcald in its domain|init zcald_exec =process|- zcald
init may run the binary|init zcald_exec file|execute
the binary is zcald's entry point|zcald zcald_exec file|entrypoint
ueventd labels the node (dev_type)|ueventd zcal_gsensor_device chr_file|create setattr relabelto
ROWS
runtime_missing() {  # policy [source:target:class]: one line per permission the policy lacks
    local what rule perms src tgt cls p out granted name type
    while IFS='|' read -r what rule perms; do
        read -r src tgt cls <<<"$rule"
        [ -z "${2:-}" ] || [ "$2" = "$src:$tgt:${cls#=}" ] || continue
        if [[ $cls == =* ]]; then
            read -r name type <<<"$perms"
            out=$(sesearch -T -s "$src" -t "$tgt" -c "${cls#=}" "$1")
            [ "$name" = - ] && name="" || name=" $name"
            grep -qF ":${cls#=} $type$name;" <<<"$out" ||
                echo "$what: no type_transition $src $tgt:${cls#=} $type$name;"
            continue
        fi
        # The permissions of every allow rule that applies (sesearch also
        # lists allowxperm rules, which grant no permission by themselves).
        granted=" $(sesearch -A -s "$src" -t "$tgt" -c "$cls" "$1" | grep '^allow ' |
            sed 's/^[^:]*:[^ ]* //; s/[{};]//g' | tr -s ' \n' ' ') "
        for p in $perms; do
            [[ $granted == *" $p "* ]] || echo "$what: no allow $src $tgt:$cls $p"
        done
    done <"$work/runtime"
}
missing=$(runtime_missing "$work/policy.bin")
[ -z "$missing" ] || fail "the policy lacks what zcald uses at run time:"$'\n'"$missing"
# Controls: each permission of zcald's own allow rules taken out of the .te,
# one at a time, must be missed; so must each type_transition, zcald's place
# among the domains (which the log needs), the exec transition and dev_type.
controls=0
while IFS='|' read -r what rule perms; do
    read -r src tgt cls <<<"$rule"
    [ "$src" = zcald ] && grep -q "^allow zcald $tgt:$cls " "$work/all.te" || continue
    for p in $perms; do
        sed -E "/^allow zcald $tgt:$cls /s/ $p( |\})/\1/" "$work/all.te" >"$work/perm.te"
        cmp -s "$work/all.te" "$work/perm.te" && fail "control: cannot take $p on $tgt:$cls out of the .te"
        compile "$work/perm.te" "$work/perm.bin" || fail "control without $p: $(cat "$work/checkpolicy.log")"
        # Read whole before grep -q, which would cut the pipe under pipefail.
        out=$(runtime_missing "$work/perm.bin" "zcald:$tgt:$cls")
        grep -qF "no allow zcald $tgt:$cls $p" <<<"$out" ||
            fail "control: the .te without $p on $tgt:$cls went unnoticed"
        controls=$((controls + 1))
    done
done <"$work/runtime"
for c in '/^type_transition zcald .*"lookupaoz.dat.tmp";/d|zcald:system_data_file:file|no type_transition zcald system_data_file:file zcal_aoz_data_file lookupaoz.dat.tmp;' \
    '/^type_transition zcald .*"lookupaoz.dat";/d|zcald:system_data_file:file|no type_transition zcald system_data_file:file zcal_aoz_data_file lookupaoz.dat;' \
    's/^type zcald, domain, coredomain;/type zcald, coredomain;/|zcald:logdw_socket:sock_file|no allow zcald logdw_socket:sock_file write' \
    '/^init_daemon_domain(zcald)/d|init:zcald_exec:process|no type_transition init zcald_exec:process zcald' \
    's/^type zcal_gsensor_device, dev_type;/type zcal_gsensor_device;/|ueventd:zcal_gsensor_device:chr_file|no allow ueventd zcal_gsensor_device:chr_file relabelto'; do
    IFS='|' read -r edit row want <<<"$c"
    sed "$edit" "$work/all.te" >"$work/perm.te"
    cmp -s "$work/all.te" "$work/perm.te" && fail "control '$edit' changed nothing in the .te"
    compile "$work/perm.te" "$work/perm.bin" || fail "control '$edit': $(cat "$work/checkpolicy.log")"
    out=$(runtime_missing "$work/perm.bin" "$row")
    grep -qF "$want" <<<"$out" || fail "control: '$edit' in the .te went unnoticed"
    controls=$((controls + 1))
done
echo "android: the compiled policy grants every permission zcald uses at run time" \
    "($(wc -l <"$work/runtime") rows, sesearch); $controls controls, each taking one out, all caught"
