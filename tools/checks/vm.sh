#!/usr/bin/env bash
# The shipped zcald on real ARM Linux kernels: 32-bit, and 64-bit with both
# the armhf and the arm64 zcald.
#
# Boots qemu-system-arm (-M virt, Cortex-A15) with Debian's armmp kernel and a
# busybox initramfs made here; "/data" is an ext4 virtio disk kept across the
# boots of one run. zcal-chipd (CUSE) creates "/dev/gsensor" and answers the
# driver commands from the simulator's chip model on the board's clock, while
# a scenario turns the device over; the armhf zcald of the real platform build
# runs against it. Checks, one line each: start-up through the kernel, 50 Hz
# pacing on the board's instruction-counted clock, calibration (the bytes
# programmed equal what zcal-replay and the codec make of the samples served),
# restart, power cuts (SIGKILL of qemu 0-50 ms after a programming starts, and
# 0-30 ms after the save's log line, which must then find the new line; each
# followed by a fresh boot on the same disk), faults through the kernel,
# zcal-probe. Then qemu-system-aarch64 (Cortex-A57) boots Debian's arm64
# kernel: the armhf zcald, through the kernel's compat ioctl path, and the
# arm64 zcald each get the start-up, pacing and calibration checks. zcal-log
# must tell from the 32-bit board's log what the chip server recorded. Then
# the measurements. On a failure the console logs stay in build-vm/.
#
# Environment: ZCAL_BUILD_DIR (host build, default build/), ZCAL_ARM_BUILD_DIR
# (default build-armhf/), ZCAL_ARM64_BUILD_DIR (default build-arm64/),
# ZCAL_VM_DIR (default build-vm/), ZCAL_VM_CUTS (power cuts after a
# programming start, default 10), ZCAL_VM_SAVE_CUTS (after the save's log
# line, default 5).
set -uo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
host_build=${ZCAL_BUILD_DIR:-$here/build}
arm_build=${ZCAL_ARM_BUILD_DIR:-$here/build-armhf}
arm64_build=${ZCAL_ARM64_BUILD_DIR:-$here/build-arm64}
vm=${ZCAL_VM_DIR:-$here/build-vm}
cuts=${ZCAL_VM_CUTS:-10}
save_cuts=${ZCAL_VM_SAVE_CUTS:-5}
triplet=arm-linux-gnueabihf
failed=0

fail() {
    echo "vm: FAILED: $*" >&2
    exit 1
}
verdict() {  # number name ok text
    if [ "$3" = 1 ]; then
        echo "vm: [$1] $2: PASS: $4"
    else
        echo "vm: [$1] $2: FAIL: $4"
        failed=1
    fi
}
elapsed() {  # start: seconds since, with milliseconds
    awk -v a="$1" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }'
}
check_start=$EPOCHREALTIME
load_start=$(cut -d' ' -f1 /proc/loadavg)

# --- packages: qemu, the cross compiler and the armhf libraries we link
# The armhf tree is configured whole (its tests need GoogleTest), and shared
# with tools/checks/arm.sh. A failed install exits with deps.sh's status,
# which tools/test.sh reports as an install failure.
# qemu-system-arm holds qemu-system-aarch64 too. The arm64 tree is shared
# with tools/checks/arm.sh the same way.
"$here/tools/deps.sh" --arch armhf --arch arm64 qemu-system-arm cpio e2fsprogs \
    g++-arm-linux-gnueabihf binutils-arm-linux-gnueabihf android-liblog-dev:armhf \
    libfuse3-dev:armhf libgtest-dev:armhf \
    g++-aarch64-linux-gnu binutils-aarch64-linux-gnu android-liblog-dev:arm64 \
    libfuse3-dev:arm64 libgtest-dev:arm64 jq || exit
# shellcheck source=../lib/install.sh
. "$here/tools/lib/install.sh"

# The kernels, busybox and e2fsck are unpacked, not installed: they are the
# guests', not this machine's. One root per board: the 32-bit board's
# (Debian's armmp kernel, armhf user space) and the 64-bit board's (Debian's
# arm64 kernel, arm64 user space).
guest_root() {  # arch kernel-metapackage: unpacks into $vm/root-ARCH, sets kernel_pkg
    local arch=$1 debs=$vm/debs-$1 p
    local root=$vm/root-$1
    mkdir -p "$debs"
    kernel_pkg=$(apt-cache depends "$2:$arch" 2>/dev/null |
        awk -v a=":$arch" '/Depends: linux-image-[0-9]/ { sub(a, "", $2); print $2; exit }')
    [ -n "$kernel_pkg" ] || fail "no $2:$arch in the package lists"
    local pkgs=("$kernel_pkg" busybox-static e2fsprogs libext2fs2 libcom-err2 libblkid1 libuuid1)
    for p in "${pkgs[@]}"; do
        ls "$debs/${p}_"*"_$arch.deb" >/dev/null 2>&1 && continue
        # Lists older than the mirror name versions it no longer has.
        (cd "$debs" && apt-get download -q "$p:$arch" >/dev/null 2>&1) ||
            { zcal_apt_get update -qq && (cd "$debs" && apt-get download -q "$p:$arch" >/dev/null 2>&1); } || {
            echo "vm: FAILED: apt-get download $p:$arch" >&2
            exit $zcal_install_failed
        }
    done
    if [ ! -e "$root/.unpacked" ] || [ "$(cat "$root/.unpacked")" != "${pkgs[*]}" ]; then
        rm -rf "$root" && mkdir -p "$root"
        for p in "${pkgs[@]}"; do dpkg-deb -x "$(ls "$debs/${p}_"*"_$arch.deb" | tail -n 1)" "$root"; done
        echo "${pkgs[*]}" >"$root/.unpacked"
    fi
}
guest_root armhf linux-image-armmp
root=$vm/root-armhf
kver=$(basename "$(ls -d "$root"/lib/modules/*)")
kernel=$root/boot/vmlinuz-$kver
[ -f "$kernel" ] || fail "no kernel in $kernel_pkg"
guest_root arm64 linux-image-arm64
root64=$vm/root-arm64
kver64=$(basename "$(ls -d "$root64"/lib/modules/*)")
kernel64=$root64/boot/vmlinuz-$kver64
[ -f "$kernel64" ] || fail "no kernel in $kernel_pkg"

# --- builds: the armhf daemon, chip server and probe; the host replay tools
# Configured every time: a tree configured before libfuse3-dev:armhf was
# installed has no zcal-chipd target until CMake looks for the library again.
cmake -S "$here" -B "$arm_build" -DCMAKE_TOOLCHAIN_FILE="$here/cmake/toolchain-armhf.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null || fail "configure $arm_build"
cmake --build "$arm_build" -j2 --target zcald zcal-chipd zcal-probe >/dev/null ||
    fail "cross build of zcald, zcal-chipd and zcal-probe"
cmake -S "$here" -B "$arm64_build" -DCMAKE_TOOLCHAIN_FILE="$here/cmake/toolchain-aarch64.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null || fail "configure $arm64_build"
cmake --build "$arm64_build" -j2 --target zcald zcal-chipd >/dev/null ||
    fail "cross build of the arm64 zcald and zcal-chipd"
# Configured every time too: a tree from before a tool was added has no
# target for it until CMake runs again.
cmake -S "$here" -B "$host_build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null || fail "configure"
cmake --build "$host_build" -j2 --target zcal-replay zcal-board-codec zcal-log >/dev/null || fail "host tools"
replay=$host_build/tools/replay/zcal-replay
codec=$host_build/board/zcal-board-codec
zlog=$host_build/tools/log/zcal-log
echo "vm: builds ready ($(elapsed "$check_start") s)"

# --- initramfs: busybox, the init, the modules, the binaries and their libraries
# stage_board STAGE ROOT KVER: busybox, e2fsck and the modules of that
# board's root, the init and the scenarios.
stage_board() {
    local stage=$1 root=$2 kver=$3 m
    rm -rf "$stage" && mkdir -p "$stage"/{bin,modules,scn,proc,sys,dev,data,lib}
    cp "$root/bin/busybox" "$root/sbin/e2fsck" "$stage/bin/"
    cp "$here/board/guest/init" "$stage/init"
    cp "$stage_scn"/*.zsc "$stage/scn/"
    for m in drivers/virtio/virtio_mmio drivers/block/virtio_blk lib/crc16 fs/mbcache fs/jbd2/jbd2 \
        crypto/crc32c_generic fs/ext4/ext4 fs/fuse/fuse fs/fuse/cuse; do
        cp "$root/lib/modules/$kver/kernel/$m.ko" "$stage/modules/" || fail "module $m of $kver"
    done
}
# copy_needs STAGE ROOT TRIPLET ELF: the ELF's libraries, and theirs, at the
# paths the guest's loader looks in: the guest root's, then this machine's
# multiarch libraries of that triplet.
copy_needs() {
    local stage=$1 root=$2 triplet=$3 lib dir
    for lib in $(readelf -d "$4" | sed -n 's/.*NEEDED.*\[\(.*\)\]/\1/p'); do
        [ -e "$stage/lib/$triplet/$lib" ] || [ -e "$stage/usr/lib/$triplet/android/$lib" ] &&
            continue
        for dir in "$root/lib/$triplet" "$root/usr/lib/$triplet" "/usr/lib/$triplet/android" \
            "/usr/lib/$triplet" "/lib/$triplet"; do
            [ -e "$dir/$lib" ] || continue
            if [ "$dir" = "/usr/lib/$triplet/android" ]; then
                mkdir -p "$stage$dir" && cp -L "$dir/$lib" "$stage$dir/"
            else
                mkdir -p "$stage/lib/$triplet" && cp -L "$dir/$lib" "$stage/lib/$triplet/"
            fi
            copy_needs "$stage" "$root" "$triplet" "$dir/$lib"
            continue 2
        done
        fail "library $lib of $4 not found"
    done
}
cpio_of() {  # stage initrd
    (cd "$1" && find . | cpio -o -H newc --quiet | gzip -1) >"$2" || fail "cpio"
}
# The main scenario, and variants of it: a chip that names itself another
# part, and for each power-cut boot a bias of its own (a whole number of trim
# steps of 1/16 g, each boot's another, none the main boot's -3), so that
# every programming writes a line the disk has not held yet in that stretch.
stage_scn=$vm/scenarios
rm -rf "$stage_scn" && mkdir -p "$stage_scn"
board_scn=$here/board/scenarios/board.zsc
cp "$board_scn" "$stage_scn/"
sed "s/^chip-id .*/chip-id KQB219X Chip other/; s/^about .*/about A node whose identification is another chip's./" \
    "$board_scn" >"$stage_scn/board-wrong-id.zsc"
# Fifteen of them: more cuts repeat them, and a programming may then write
# the line already on the disk, which the judge below reports.
cut_trims=(4 -4 5 -5 2 -2 1 -1 3 0 6 -6 7 -7 8)
for n in $(seq 1 $((cuts + save_cuts + 1))); do
    bias=$(awk -v t="${cut_trims[$(((n - 1) % ${#cut_trims[@]}))]}" 'BEGIN { printf "%.4f", -t / 16 }')
    sed "s/^bias .*/bias $bias/; s/^about .*/about Power-cut boot $n: a $bias g Z bias./" \
        "$board_scn" >"$stage_scn/board-cut-$n.zsc"
done

# The 32-bit board: armhf kernel and user space, zcald, zcal-chipd, zcal-probe.
stage=$vm/initramfs
triplet=arm-linux-gnueabihf
stage_board "$stage" "$root" "$kver"
cp "$arm_build/zcald" "$arm_build/board/zcal-chipd" "$arm_build/probe/zcal-probe" "$stage/bin/"
for b in zcald zcal-chipd zcal-probe e2fsck; do copy_needs "$stage" "$root" "$triplet" "$stage/bin/$b"; done
cp -L "/usr/lib/$triplet/ld-linux-armhf.so.3" "$stage/lib/" 2>/dev/null ||
    cp -L "/lib/ld-linux-armhf.so.3" "$stage/lib/" || fail "no armhf dynamic loader"
initrd=$vm/initrd.gz
cpio_of "$stage" "$initrd"

# The 64-bit board: arm64 kernel and user space, the arm64 zcal-chipd, and
# both daemons: zcald-armhf reaches the driver through the kernel's compat
# ioctl path, zcald-arm64 through the native one.
stage64=$vm/initramfs-arm64
stage_board "$stage64" "$root64" "$kver64"
cp "$arm64_build/board/zcal-chipd" "$stage64/bin/"
cp "$arm64_build/zcald" "$stage64/bin/zcald-arm64"
cp "$arm_build/zcald" "$stage64/bin/zcald-armhf"
for b in zcal-chipd zcald-arm64 e2fsck; do
    copy_needs "$stage64" "$root64" aarch64-linux-gnu "$stage64/bin/$b"
done
copy_needs "$stage64" "$root" "$triplet" "$stage64/bin/zcald-armhf"
for l in ld-linux-armhf.so.3 ld-linux-aarch64.so.1; do
    cp -L "/usr/lib/$l" "$stage64/lib/" 2>/dev/null || cp -L "/lib/$l" "$stage64/lib/" ||
        fail "no dynamic loader $l"
done
initrd64=$vm/initrd-arm64.gz
cpio_of "$stage64" "$initrd64"

# --- the disks: ext4 "/data" with misc/ (kept across the boots of this run), and
# a raw disk the guest writes its records to as a tar; the same pair for the
# 64-bit board
data_img=$vm/data.img
out_img=$vm/out.img
data64_img=$vm/data-arm64.img
out64_img=$vm/out-arm64.img
rm -rf "$vm/datafs" "$data_img" "$out_img" "$data64_img" "$out64_img"
mkdir -p "$vm/datafs/misc"
for d in "$data_img" "$data64_img"; do
    truncate -s 32M "$d"
    mkfs.ext4 -q -F -L data -d "$vm/datafs" "$d" || fail "mkfs.ext4"
done
truncate -s 4M "$out_img" "$out64_img"

# The board's clock. "icount": qemu counts guest instructions and the guest's
# clock runs 1 ns per instruction (a 1 GHz CPU) while the guest works, and
# with the host's time while it idles (sleep=on: waits for the disk or the
# console last as long as they really do). The emulator's own slowness (TCG
# runs this kernel's paths some 50 times slower than 1 GHz) then no longer
# stretches the board's time; what the host's load still delays, the wakeup
# of an idle guest, does. "host": the guest's clock is the host's, and every
# guest instruction takes as long as TCG needs for it.
icount_args=(-icount shift=0,sleep=on)
# That wakeup comes late when the host's other work holds both cores: the
# icount boot runs qemu at the lowest real-time priority where allowed (the
# kernel still keeps 5 % of each second for everything else).
rt_prefix=()
chrt -f 1 true 2>/dev/null && rt_prefix=(chrt -f 1)
# The boards: the 32-bit one (Cortex-A15, armmp kernel) and the 64-bit one
# (Cortex-A57, which runs AArch32 code at EL0, arm64 kernel); each with its
# own "/data" disk. $board picks the one boot() starts.
board=arm
board_args() {
    if [ "$board" = arm ]; then
        echo qemu-system-arm -M virt -cpu cortex-a15 -m 256 -kernel "$kernel" -initrd "$initrd"
        echo "$data_img" "$out_img"
    else
        echo qemu-system-aarch64 -M virt -cpu cortex-a57 -m 256 -kernel "$kernel64" -initrd "$initrd64"
        echo "$data64_img" "$out64_img"
    fi
}
# boot CLOCK LOG PLAN SCENARIO [CUT-DELAY-MS [TRIGGER]]: one boot; its console
# goes to LOG, each line stamped with the host's time. With a delay, qemu is
# killed that long after the first console line holding TRIGGER (default:
# zcal-chipd announcing a programming start).
boot() {
    local clock=$1 log=$2 plan=$3 scn=$4 delay=${5:-} trigger=${6:-chipd: programming start}
    local pidfile=$vm/qemu.pid line killed=0 qemu disks
    local clock_args=() prefix=()
    [ "$clock" = icount ] && clock_args=("${icount_args[@]}") && prefix=("${rt_prefix[@]}")
    rm -f "$pidfile"
    local t0=$EPOCHREALTIME
    echo "host start $t0 clock $clock load $(cut -d' ' -f1 /proc/loadavg)" >"$log"
    while IFS= read -r line; do
        line=${line%$'\r'}
        printf '%s %s\n' "$EPOCHREALTIME" "$line" >>"$log"
        if [ -n "$delay" ] && [ $killed = 0 ] && [[ $line == *"$trigger"* ]]; then
            sleep "$(printf '0.%03d' "$delay")"
            kill -KILL "$(cat "$pidfile")" 2>/dev/null
            killed=1
            echo "$EPOCHREALTIME host cut ${delay} ms after '$trigger'" >>"$log"
        fi
    done < <({ read -ra qemu; read -ra disks; } < <(board_args)
        timeout -s KILL 240 "${prefix[@]}" "${qemu[@]}" -smp 1 "${clock_args[@]}" \
        -append "console=ttyAMA0 quiet zcal.plan=$plan zcal.scn=$scn" \
        -drive if=none,id=data,file="${disks[0]}",format=raw,cache=unsafe \
        -device virtio-blk-device,drive=data \
        -drive if=none,id=out,file="${disks[1]}",format=raw,cache=unsafe \
        -device virtio-blk-device,drive=out \
        -nic none -display none -monitor none -serial stdio -no-reboot -pidfile "$pidfile" 2>&1)
    echo "$EPOCHREALTIME host end load $(cut -d' ' -f1 /proc/loadavg)" >>"$log"
}
# Console lines without the host's stamp.
text() { cut -d' ' -f2- "$1"; }
# The value of KEY=VALUE in the last line matching PATTERN.
field() {  # log pattern key
    text "$1" | grep -a -- "$2" | tail -n 1 | tr ' ' '\n' | sed -n "s/^$3=//p" | head -n 1
}

# ============================ the main boot ============================
main_log=$vm/console-main.log
boot icount "$main_log" main board
grep -aq "ZB off" "$main_log" || fail "the main boot did not finish; console in $main_log"
boot_time() {  # log: "WALL GUEST", seconds from qemu's start to init, host and guest
    local up
    up=$(grep -a " ZB up " "$1" | head -n 1)
    awk -v a="$(sed -n 's/^host start \([0-9.]*\).*/\1/p' "$1")" -v b="${up%% *}" -v g="$(echo "$up" | awk '{ print $4 }')" \
        'BEGIN { printf "%.1f %s", b - a, g }'
}
read -r boot_wall boot_guest < <(boot_time "$main_log")
echo "vm: main boot done ($(elapsed "$check_start") s): init started ${boot_wall} s after qemu (guest uptime ${boot_guest} s)"

# 1. Start-up: identification whole through the kernel, the start-up lines, one open.
id_line=$(text "$main_log" | grep -a 'chipd: READ_CHIP_INFO wrote' | sed -n 2p)
retry_line=$(text "$main_log" | grep -a 'chipd: READ_CHIP_INFO size field' | sed -n 2p)
probe_id=$(text "$main_log" | grep -a '^chip info ' | head -n 1)
fds=$(text "$main_log" | grep -a '^ZB fds ' | head -n 1)
ok=0
if [[ $retry_line == *"size field 4, retry for 20 bytes (unrestricted)"* ]] &&
    [[ $id_line == *'wrote 20 bytes "KQB218T Chip vmboard" result 0'* ]] &&
    [[ $probe_id == *'"KQB218T Chip vmboard" (20 of 20 bytes)'* ]] &&
    text "$main_log" | grep -ac >/dev/null 'tavrin current sensor is kqb218t' &&
    text "$main_log" | grep -ac >/dev/null 'tavaoz StartSensor --- ' &&
    text "$main_log" | grep -ac >/dev/null 'tavaoz layout = 0 ' &&
    [[ $fds == "ZB fds 1 gsensor of "* ]]; then
    ok=1
fi
verdict 1 start-up $ok "READ_CHIP_INFO (size field 4) answered with 20 bytes \"KQB218T Chip vmboard\" through the kernel's unrestricted ioctl retry; zcal-probe read all 20; zcald logged 'current sensor is kqb218t' and its StartSensor lines; /dev/gsensor open once (${fds#ZB fds })"

# 2. Pacing: GET_STATUS calls counted by the chip server between two moments
# of the board's own clock (CLOCK_MONOTONIC in the guest, which the chip
# server reads at each call), on the icount clock; each period between two
# calls sorted by how far it ran over 20 ms.
pacing() {  # log: "rate calls span-s over..." between the first two count lines, or nothing
    text "$1" | grep -a '^chipd: count ' | head -n 2 |
        sed 's/.*t_us=\([0-9]*\) status=\([0-9]*\) over=\([0-9,]*\)/\1 \2 \3/' |
        awk '{ t[NR] = $1; n[NR] = $2; k = split($3, o, ","); for (i = 1; i <= k; i++) b[NR, i] = o[i] }
            END {
                if (NR < 2) exit
                calls = n[2] - n[1]; span = (t[2] - t[1]) / 1e6
                printf "%.3f %d %.3f", calls / span, calls, span
                for (i = 1; i <= 5; i++) printf " %d", b[2, i] - b[1, i]
                printf "\n"
            }'
}
pacing_text() {  # "rate calls span b1..b5" -> words
    echo "$1" | awk '{ printf "%.3f Hz: %d GET_STATUS calls in %.3f s; periods over 20 ms by <=0.1/0.4/1/2/>2 ms: %d/%d/%d/%d/%d", $1, $2, $3, $4, $5, $6, $7, $8 }'
}
read -r rate calls span _ < <(pacing "$main_log")
ok=0
awk -v r="${rate:-0}" -v s="${span:-0}" 'BEGIN { exit !(r >= 49 && r <= 51 && s >= 30) }' && ok=1
verdict 2 pacing $ok "$(pacing_text "$(pacing "$main_log")") of the board's clock (guest CLOCK_MONOTONIC, qemu ${icount_args[*]}${rt_prefix:+, ${rt_prefix[*]}}); allowed 49.0 to 51.0 Hz over at least 30 s"

# 3. Calibration: the chip's residual within one step; every programming's bytes
# equal what the engine (zcal-replay) and the codec make of the samples served.
calibration() {  # records-dir log: sets cal_ok and cal_text
    local rec=$1 end_line residual step compared=0 codec_ok=1 csv s programmed
    end_line=$(text "$2" | grep -a '^chipd: end ' | head -n 1)
    residual=$(echo "$end_line" | sed -n 's/.*residual_g=\([-+0-9.]*\).*/\1/p')
    step=$(echo "$end_line" | sed -n 's/.*step_g=\([0-9.]*\).*/\1/p')
    if [ -f "$rec/programmings.txt" ]; then
        for csv in "$rec"/samples-*.csv; do
            s=${csv##*samples-}
            s=${s%.csv}
            "$replay" "$csv" 2>/dev/null | "$codec" 0 "$rec/programmings.txt" "$s" >"$rec/codec-$s.txt" ||
                codec_ok=0
            compared=$((compared + $(grep -c '^programming' "$rec/codec-$s.txt")))
        done
    fi
    programmed=$(wc -l <"$rec/programmings.txt" 2>/dev/null || echo 0)
    cal_ok=0
    if [ -n "$residual" ] && [ "$codec_ok" = 1 ] && [ "$compared" -ge 1 ] && [ "$compared" = "$programmed" ] &&
        awk -v r="$residual" -v s="$step" 'BEGIN { exit !(r <= s && -r <= s) }'; then
        cal_ok=1
    fi
    cal_text="residual Z bias ${residual:-?} g, one trim step ${step:-?} g; $compared of $programmed programmings byte-identical to zcal-replay + codec on the $(cat "$rec"/samples-*.csv 2>/dev/null | grep -vc '^x') samples served"
}
rec=$vm/records
rm -rf "$rec" && mkdir -p "$rec"
tar -xf "$out_img" -C "$rec" 2>/dev/null
calibration "$rec" "$main_log"
verdict 3 calibration $cal_ok "$cal_text"

# 4. Restart: after SIGKILL the new zcald restores the last programmed trim.
last_prog=$(awk '$1 == 2' "$rec/programmings.txt" 2>/dev/null | tail -n 1)
want_low=$(echo "$last_prog" | awk '{ print $7 }')
want_high=$(echo "$last_prog" | awk '{ print $8 }')
after_kill=$(text "$main_log" | sed -n '/^ZB killed zcald/,/^ZB chipd stopped/p')
got_low=$(echo "$after_kill" | grep -a '^chipd: reg 0x23 <- ' | head -n 1 | awk '{ print $5 }')
got_high=$(echo "$after_kill" | grep -a '^chipd: reg 0x24 <- ' | head -n 1 | awk '{ print $5 }')
ok=0
if [ -n "$want_low" ] && [ "$got_low" = "$want_low" ] && [ "$got_high" = "$want_high" ] &&
    echo "$after_kill" | grep -ac >/dev/null 'StartSensor read aoz from aoz file succeed'; then
    ok=1
fi
verdict 4 restart $ok "after SIGKILL the new zcald restored 0x23=${got_low:-none} 0x24=${got_high:-none} from /data/misc/lookupaoz.dat; last programmed 0x23=${want_low:-?} 0x24=${want_high:-?}"

# 13. zcal-log on the main boot's log (zcald's own lines, as Debian's liblog
# writes them to stderr) must tell what the chip server recorded: the
# programmings of the first process, the trim the restart restored, the
# fault starts; reported after the 64-bit board.
text "$main_log" | grep -a '^zcald [VDIWEF] ' >"$vm/zcald-main.log"
"$zlog" --json "$vm/zcald-main.log" >"$vm/zcal-log.json" 2>"$vm/zcal-log.err"
zlog_rc=$?
q() { jq -r "$1" "$vm/zcal-log.json" 2>/dev/null; }
# Session 1 is zcal-probe's; zcald's first process is session 2.
first_progs=$(awk '$1 == 2' "$rec/programmings.txt" 2>/dev/null | wc -l)
read -r _ _ _ _ _ _ last_low last_high < <(awk '$1 == 2' "$rec/programmings.txt" 2>/dev/null | tail -n 1)
last_field=""
if [ -n "${last_high:-}" ]; then
    last_field=$(((last_high & 7) << 6 | last_low >> 2))
    [ "$last_field" -le 255 ] || last_field=$((last_field - 512))
fi
zlog_starts=$(q '[.processes[].start] | join(",")')
zlog_flags=$(q '[.flags[].kind] | unique | join(",")')
zlog_ok=0
if [ "$zlog_rc" = 1 ] && [ "$(q '.bad_lines | length')" = 0 ] &&
    [ "$(q '.processes[0].programmed')" = "$first_progs" ] && [ "$(q '.processes[0].saves')" = "$first_progs" ] &&
    [ "$(q '.processes[1].restore')" = restored ] && [ "$(q '.processes[1].restored_field')" = "$last_field" ] &&
    [ "$zlog_starts" = "ok,ok,no node,not the chip,ok" ] && [ "$zlog_flags" = "big-step,restart-loop" ]; then
    zlog_ok=1
fi
zlog_text="on the main boot's $(wc -l <"$vm/zcald-main.log") zcald lines: $(q '.processes | length') processes ($zlog_starts), $(q '.processes[0].programmed') programmings and $(q '.processes[0].saves') saves in the first (the chip server took $first_progs), the restart restored field $(q '.processes[1].restored_field') (last programmed $last_field), $(q '.bad_lines | length') bad lines; flags: $zlog_flags (the first programming's 3 steps, the fault starts), exit $zlog_rc"

# 6. Faults through the kernel (reported after the power cuts, measured here).
f() { text "$main_log" | grep -a "^ZB fault $1" | head -n 1; }
fault_ok=1
fault_text=""
[[ $(f 'nodev node') == *absent* ]] && [[ $(f 'nodev zcald') == *rc=255* ]] &&
    [[ $(f 'nodev probe') == *rc=1* ]] &&
    text "$main_log" | grep -ac >/dev/null ' tavrin Open pointer device failed! -1' || fault_ok=0
fault_text+="no node: zcald exit 255 'Open pointer device failed! -1', probe exit 1; "
[[ $(f 'wrongid zcald') == *rc=255* ]] && [[ $(f 'wrongid probe') == *rc=1* ]] &&
    text "$main_log" | grep -ac >/dev/null 'tavrin current sensor is not kqb218t' || fault_ok=0
fault_text+="wrong id: exit 255 'current sensor is not kqb218t', probe exit 1; "
alive=$(f 'chipdkill zcald')
cpu3=$(echo "$alive" | sed -n 's/.*cpu3s=\([0-9]*\).*/\1/p')
[[ $alive == *alive* ]] && [ -n "$cpu3" ] && [ "$cpu3" -lt 150 ] && [[ $(f 'chipdkill probe') == *rc=1* ]] ||
    fault_ok=0
fault_text+="chip server killed: zcald ${alive:+still polling (}${cpu3:-?} ticks of CPU in 3 s${alive:+)}, $(text "$main_log" | sed -n '/^ZB fault chipd killed/,/^ZB fault chipdkill zcald/p' | grep -ac 'tavrin\|tavaoz') log lines after the kill; "
[ "$(f file)" = "ZB fault file unchanged" ] || fault_ok=0
fault_text+="$(f file | sed 's/^ZB fault //') AOZ file"

# ======================= the 64-bit board =======================
# The armhf zcald on Debian's arm64 kernel reaches the chip server through
# the kernel's compat ioctl path (CUSE's compat_ioctl, with the same codes and
# records), the arm64 zcald through the native one; each gets the start-up,
# pacing and calibration checks of the 32-bit board.
log64=$vm/console-arm64.log
board=arm64
boot icount "$log64" abi board
board=arm
grep -aq "ZB off" "$log64" || fail "the 64-bit boot did not finish; console in $log64"
read -r boot64_wall boot64_guest < <(boot_time "$log64")
echo "vm: 64-bit boot done ($(elapsed "$check_start") s): $(text "$log64" | grep -a '^ZB uname ' | sed 's/^ZB uname //') kernel $kver64, init started ${boot64_wall} s after qemu (guest uptime ${boot64_guest} s)"
rec64=$vm/records-arm64
rm -rf "$rec64" && mkdir -p "$rec64"
tar -xf "$out64_img" -C "$rec64" 2>/dev/null
# Reported after the 32-bit board's power cuts and faults.
later=()
n=7
for abi in armhf arm64; do
    seg=$vm/console-arm64-$abi.log
    sed -n "/ ZB abi $abi begin /,/ ZB abi $abi end /p" "$log64" >"$seg"
    if [ "$abi" = armhf ]; then
        path="the kernel's compat ioctl path"
        retry="size field 4, retry for 20 bytes (unrestricted) (compat)"
    else
        path="the native ioctl path"
        retry="size field 4, retry for 20 bytes (unrestricted)"
    fi
    retry_line=$(text "$seg" | grep -a 'chipd: READ_CHIP_INFO size field' | head -n 1)
    id_line=$(text "$seg" | grep -a 'chipd: READ_CHIP_INFO wrote' | head -n 1)
    fds=$(text "$seg" | grep -a '^ZB fds ' | head -n 1)
    ok=0
    if [[ $retry_line == *"$retry" ]] && [[ $id_line == *'wrote 20 bytes "KQB218T Chip vmboard" result 0'* ]] &&
        [[ $(text "$log64" | grep -a '^ZB uname ') == "ZB uname aarch64" ]] &&
        text "$seg" | grep -ac >/dev/null 'tavrin current sensor is kqb218t' &&
        text "$seg" | grep -ac >/dev/null 'tavaoz StartSensor --- ' &&
        text "$seg" | grep -ac >/dev/null 'tavaoz layout = 0 ' &&
        [[ $fds == "ZB fds 1 gsensor of "* ]]; then
        ok=1
    fi
    later+=("$n|$abi zcald on the arm64 kernel: start-up|$ok|READ_CHIP_INFO answered with 20 bytes \"KQB218T Chip vmboard\" through $path ('${retry_line#chipd: READ_CHIP_INFO }'); zcald logged 'current sensor is kqb218t' and its StartSensor lines; /dev/gsensor open once (${fds#ZB fds })")
    read -r rate calls span _ < <(pacing "$seg")
    ok=0
    awk -v r="${rate:-0}" -v s="${span:-0}" 'BEGIN { exit !(r >= 49 && r <= 51 && s >= 30) }' && ok=1
    later+=("$((n + 1))|$abi zcald on the arm64 kernel: pacing|$ok|$(pacing_text "$(pacing "$seg")") of the board's clock; allowed 49.0 to 51.0 Hz over at least 30 s")
    calibration "$rec64/$abi" "$seg"
    later+=("$((n + 2))|$abi zcald on the arm64 kernel: calibration|$cal_ok|$cal_text")
    n=$((n + 3))
done

# ============================ power cuts ============================
# Each cut is judged at the next boot, from what the console showed before
# the cut and what the disk holds after it. Console lines still inside the
# guest at the cut are lost, so the console alone can only place a cut too
# early; the disk corrects that: a new line on it means the save was done.
#   before: the chip server had not yet taken the write of 0x24, so the save
#           had not begun;
#   during: the registers were written but the save was not done (no
#           SaveAOZData line, the old line on disk);
#   after:  the save was done (its line reached the console, or the disk
#           holds the new line).
# Bad: a file missing, empty or torn; the old line although the save had
# logged its end (the rename and the folder's fsync come before that line);
# a next zcald that did not restore the line found.
# A second series cuts 0-30 ms after the save's log line: the rename is
# durable only once the folder's fsync is done, and that comes before the
# line, so each of these must find the new line (a lost folder fsync leaves
# the rename in the guest's journal and brings back the line before).
cut_before=0 cut_during=0 cut_after=0 cut_bad=0 cut_tmp=0 cut_same=0 save_new=0
hex_text() { printf '%b' "$(echo "$1" | sed 's/../\\x&/g')"; }
boot_file() {  # log: the hex of the AOZ file at the start of that boot, or "none"
    text "$1" | grep -a '^ZB boot file ' | head -n 1 | sed -n 's/.*hex=\([0-9a-f]*\)/\1/p;/file none/s/.*/none/p'
}
old_hex=$(text "$main_log" | grep -a '^ZB faults file ' | sed -n 's/.*hex=\([0-9a-f]*\)/\1/p')
prev_log=""
all_cuts=$((cuts + save_cuts))
for n in $(seq 1 $((all_cuts + 1))); do
    if [ "$n" -le "$cuts" ]; then
        log=$vm/console-cut-$n.log
        delay=$((RANDOM % 51))
        kind=programming
        boot host "$log" cut "board-cut-$n" "$delay"
    elif [ "$n" -le "$all_cuts" ]; then
        log=$vm/console-cut-$n.log
        delay=$((RANDOM % 31))
        kind=save
        boot host "$log" cut "board-cut-$n" "$delay" "SaveAOZData tmpr"
    else
        log=$vm/console-verify.log
        boot host "$log" verify "board-cut-$n"
    fi
    if [ -n "$prev_log" ]; then
        now_hex=$(boot_file "$log")
        restored=$(text "$log" | grep -a -m2 '^chipd: reg 0x2[34] <- ' | awk '{ print $5 }' | tr '\n' ' ')
        fsck_line=$(text "$log" | grep -a '^ZB fsck' | head -n 1)
        tmp_line=$(text "$log" | grep -a '^ZB boot tmp ' | head -n 1)
        # What the console showed of the cut boot's programming before the cut:
        # every line read after the kill was written before it.
        shown=$(text "$prev_log" | sed -n '/programming start/,$p' | grep -av '^host cut')
        new_high=$(echo "$shown" | grep -a -m1 '^chipd: reg 0x24 <- ' | awk '{ print $5 }')
        # The line the save writes, from the programming's log line, which
        # comes before the access step that the chip server announces.
        new_text=$(text "$prev_log" | sed -n 's/.*GetAOZLowHigh AOZ_low = \([0-9]*\) .*AOZ_high = \([0-9]*\) .*/\1 \2/p' |
            head -n 1 | awk '{ printf "25.000000 %d.000000 %d.000000\r\n", $1, $2 }')
        got_text=$(hex_text "$now_hex")
        old_text=$(hex_text "$old_hex")
        logged=0
        echo "$shown" | grep -ac >/dev/null 'SaveAOZData tmpr' && logged=1
        if [ "$now_hex" = none ]; then
            file=missing
        elif [ "$got_text" = "$old_text" ]; then
            file=old
        elif [ -n "$new_text" ] && [ "$got_text" = "$new_text" ]; then
            file=new
        else
            file=TORN
        fi
        if [ "$logged" = 1 ] || [ "$file" = new ]; then
            when=after
        elif [ -n "$new_high" ]; then
            when=during
        else
            when=before
        fi
        eval "cut_$when=\$((cut_$when + 1))"
        [ -n "$tmp_line" ] && cut_tmp=$((cut_tmp + 1))
        want="$(printf '0x%02X 0x%02X ' "$(echo "$got_text" | awk '{ print int($2) }')" "$(echo "$got_text" | awk '{ print int($3) }')")"
        grep -aq 'StartSensor read aoz from aoz file succeed' "$log" && [ "$restored" = "$want" ] &&
            restore=restored || restore=NOT-restored
        bad=""
        [ "$file" = old ] || [ "$file" = new ] || bad="file $file"
        [ "$file" = old ] && [ "$logged" = 1 ] && bad="old line after the save logged its end"
        same=""
        if [ -n "$new_text" ] && [ "$new_text" = "$old_text" ]; then
            same=" (the new line equals the old one: this cut cannot tell them apart)"
            cut_same=$((cut_same + 1))
        fi
        [ "$restore" = restored ] || bad="${bad:+$bad; }not restored"
        if [ "$prev_kind" = save ]; then
            if [ "$file" = new ] && [ -z "$same" ]; then
                save_new=$((save_new + 1))
            else
                bad="${bad:+$bad; }the $file line after a cut that followed the save's log line"
            fi
        fi
        echo "vm:   cut $((n - 1)): ${prev_delay} ms after the $prev_kind$([ "$prev_kind" = save ] && echo "'s log line" || echo " start"), $when the save (registers $([ -n "$new_high" ] && echo written || echo "not both written"), save $([ "$logged" = 1 ] && echo logged || echo not logged)); next boot: ${fsck_line#ZB }${tmp_line:+; ${tmp_line#ZB boot }}; file holds the $file line, $restore (${restored% })$same${bad:+: BAD: $bad}"
        [ -z "$bad" ] || cut_bad=$((cut_bad + 1))
        old_hex=$now_hex
    fi
    if [ "$n" -le "$all_cuts" ] && ! grep -aq 'host cut' "$log"; then
        echo "vm:   boot $n: no $kind to cut; console in $log"
        cut_bad=$((cut_bad + 1))
    fi
    prev_log=$log
    prev_delay=${delay:-}
    prev_kind=$kind
done
e2fsck -fn "$data_img" >"$vm/e2fsck-final.txt" 2>&1 && fs_clean=clean || fs_clean="NOT clean (see $vm/e2fsck-final.txt)"
ok=0
[ "$cut_bad" = 0 ] && [ $((cut_before + cut_during + cut_after)) = "$all_cuts" ] &&
    [ "$save_new" = "$save_cuts" ] && [ "$fs_clean" = clean ] && ok=1
verdict 5 "power cuts" $ok "$cuts cuts 0-50 ms after a programming start and $save_cuts cuts 0-30 ms after the save's log line: $cut_before before, $cut_during during, $cut_after after the save ($cut_tmp left lookupaoz.dat.tmp, $cut_same wrote the line already there); every next boot ran e2fsck, mounted, found the old or the new line whole (the new one whenever the save had logged its end) and restored it; $save_new of $save_cuts cuts after the save's log line found the new line; $cut_bad bad; final e2fsck -fn: $fs_clean"

verdict 6 faults $fault_ok "$fault_text"
for v in "${later[@]}"; do
    IFS='|' read -r vn vname vok vtext <<<"$v"
    verdict "$vn" "$vname" "$vok" "$vtext"
done
verdict 13 zcal-log $zlog_ok "$zlog_text"

# 14. Measurements. CPU time on the icount clock is a count of emulated
# instructions (1 ns each), so it does not vary with the host's load.
ticks=$(text "$main_log" | grep -a '^ZB cpu ' | sed -n 's/.*ticks=\([0-9]*\) hz=\([0-9]*\) from=\([0-9.]*\) to=\([0-9.]*\)/\1 \2 \3 \4/p')
cpu=$(echo "$ticks" | awk '{ printf "%.2f s of CPU in %.1f s (%.1f %%)", $1 / $2, $4 - $3, 100 * $1 / $2 / ($4 - $3) }')
rss=$(text "$main_log" | grep -a '^ZB rss ' | sed 's/^ZB rss VmRSS: //')
fdn=$(text "$main_log" | grep -a '^ZB fdcount ' | awk '{ print $3 }')
read -r host_boot_wall host_boot_guest < <(boot_time "$vm/console-cut-1.log" 2>/dev/null)
host_pacing=$(pacing "$vm/console-verify.log")
host_cpu=$(text "$vm/console-verify.log" | grep -a '^ZB cpu ' | sed -n 's/.*ticks=\([0-9]*\) hz=\([0-9]*\) from=\([0-9.]*\) to=\([0-9.]*\)/\1 \2 \3 \4/p' |
    awk '{ printf "%.2f s of CPU in %.1f s (%.1f %%)", $1 / $2, $4 - $3, 100 * $1 / $2 / ($4 - $3) }')
echo "vm: [14] measured: boot to init ${host_boot_wall:-?} s wall (guest uptime ${host_boot_guest:-?} s) on the host's clock, ${boot_wall} s wall (guest ${boot_guest} s) on the icount clock; zcald ${cpu:-?} of the icount clock, RSS ${rss:-?}, ${fdn:-?} open descriptors"
echo "vm: [14] measured: on the host's clock (no icount; for comparison, not judged): pacing ${host_pacing:+$(pacing_text "$host_pacing")}; zcald ${host_cpu:-?}; host load average $load_start at the start, $(cut -d' ' -f1 /proc/loadavg) now; whole check $(elapsed "$check_start") s"
if [ "$failed" != 0 ]; then
    fail "see the lines above; console logs in $vm/console-*.log"
fi
echo "vm: all checks passed ($(elapsed "$check_start") s)"
