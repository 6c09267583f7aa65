#!/usr/bin/env bash
# The shipped zcald on a real 32-bit ARM Linux kernel.
#
# Boots qemu-system-arm (-M virt, Cortex-A15) with Debian's armmp kernel and a
# busybox initramfs made here; "/data" is an ext4 virtio disk kept across the
# boots of one run. zcal-chipd (CUSE) creates "/dev/gsensor" and answers the
# driver commands from the simulator's chip model on the board's clock, while
# a scenario turns the device over; the armhf zcald of the real platform build
# runs against it. Checks, one line each: start-up through the kernel, 50 Hz
# pacing on the board's instruction-counted clock, calibration (the bytes
# programmed equal what zcal-replay and the codec make of the samples served),
# restart, power cuts (SIGKILL of qemu 0-50 ms after a programming starts,
# then a fresh boot on the same disk), faults through the kernel, zcal-probe;
# then the measurements. On a failure the console logs stay in build-vm/.
#
# Environment: ZCAL_BUILD_DIR (host build, default build/), ZCAL_ARM_BUILD_DIR
# (default build-armhf/), ZCAL_VM_DIR (default build-vm/), ZCAL_VM_CUTS
# (power cuts, default 10).
set -uo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
host_build=${ZCAL_BUILD_DIR:-$here/build}
arm_build=${ZCAL_ARM_BUILD_DIR:-$here/build-armhf}
vm=${ZCAL_VM_DIR:-$here/build-vm}
cuts=${ZCAL_VM_CUTS:-10}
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
"$here/tools/deps.sh" --arch armhf qemu-system-arm cpio e2fsprogs g++-arm-linux-gnueabihf \
    binutils-arm-linux-gnueabihf android-liblog-dev:armhf libfuse3-dev:armhf \
    libgtest-dev:armhf || exit
# shellcheck source=../lib/install.sh
. "$here/tools/lib/install.sh"

# The kernel, busybox and e2fsck are unpacked, not installed: they are the
# guest's, not this machine's.
mkdir -p "$vm/debs"
kernel_pkg=$(apt-cache depends linux-image-armmp:armhf 2>/dev/null |
    awk '/Depends: linux-image-[0-9]/ { sub(":armhf", "", $2); print $2; exit }')
[ -n "$kernel_pkg" ] || fail "no linux-image-armmp:armhf in the package lists"
guest_pkgs=("$kernel_pkg" busybox-static e2fsprogs libext2fs2 libcom-err2 libblkid1 libuuid1)
download() {  # package: its armhf .deb into $vm/debs
    (cd "$vm/debs" && apt-get download -q "$1:armhf" >/dev/null 2>&1)
}
for p in "${guest_pkgs[@]}"; do
    ls "$vm/debs/${p}_"*_armhf.deb >/dev/null 2>&1 && continue
    # Lists older than the mirror name versions it no longer has.
    download "$p" || { zcal_apt_get update -qq && download "$p"; } || {
        echo "vm: FAILED: apt-get download $p:armhf" >&2
        exit $zcal_install_failed
    }
done
root=$vm/root
if [ ! -e "$root/.unpacked" ] || [ "$(cat "$root/.unpacked")" != "${guest_pkgs[*]}" ]; then
    rm -rf "$root" && mkdir -p "$root"
    for d in "$vm"/debs/*.deb; do dpkg-deb -x "$d" "$root"; done
    echo "${guest_pkgs[*]}" >"$root/.unpacked"
fi
kver=$(basename "$(ls -d "$root"/lib/modules/*)")
kernel=$root/boot/vmlinuz-$kver
[ -f "$kernel" ] || fail "no kernel in $kernel_pkg"

# --- builds: the armhf daemon, chip server and probe; the host replay tools
# Configured every time: a tree configured before libfuse3-dev:armhf was
# installed has no zcal-chipd target until CMake looks for the library again.
cmake -S "$here" -B "$arm_build" -DCMAKE_TOOLCHAIN_FILE="$here/cmake/toolchain-armhf.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null || fail "configure $arm_build"
cmake --build "$arm_build" -j2 --target zcald zcal-chipd zcal-probe >/dev/null ||
    fail "cross build of zcald, zcal-chipd and zcal-probe"
if [ ! -f "$host_build/CMakeCache.txt" ]; then
    cmake -S "$here" -B "$host_build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null || fail "configure"
fi
cmake --build "$host_build" -j2 --target zcal-replay zcal-board-codec >/dev/null || fail "host tools"
replay=$host_build/tools/replay/zcal-replay
codec=$host_build/board/zcal-board-codec
echo "vm: builds ready ($(elapsed "$check_start") s)"

# --- initramfs: busybox, the init, the modules, the binaries and their libraries
stage=$vm/initramfs
rm -rf "$stage" && mkdir -p "$stage"/{bin,modules,scn,proc,sys,dev,data}
cp "$root/bin/busybox" "$stage/bin/"
cp "$here/board/guest/init" "$stage/init"
# The main scenario, and variants of it: a chip that names itself another
# part, and for each power-cut boot a bias of its own (a whole number of trim
# steps of 1/16 g, each boot's another, none the main boot's -3), so that
# every programming writes a line the disk has not held yet in that stretch.
board_scn=$here/board/scenarios/board.zsc
cp "$board_scn" "$stage/scn/"
sed "s/^chip-id .*/chip-id KQB219X Chip other/; s/^about .*/about A node whose identification is another chip's./" \
    "$board_scn" >"$stage/scn/board-wrong-id.zsc"
# Ten of them: ZCAL_VM_CUTS above ten repeats them, and a programming may then
# write the line already on the disk, which the judge below reports.
cut_trims=(4 -4 5 -5 2 -2 1 -1 3 0)
for n in $(seq 1 $((cuts + 1))); do
    bias=$(awk -v t="${cut_trims[$(((n - 1) % ${#cut_trims[@]}))]}" 'BEGIN { printf "%.4f", -t / 16 }')
    sed "s/^bias .*/bias $bias/; s/^about .*/about Power-cut boot $n: a $bias g Z bias./" \
        "$board_scn" >"$stage/scn/board-cut-$n.zsc"
done
for m in drivers/virtio/virtio_mmio drivers/block/virtio_blk lib/crc16 fs/mbcache fs/jbd2/jbd2 \
    crypto/crc32c_generic fs/ext4/ext4 fs/fuse/fuse fs/fuse/cuse; do
    cp "$root/lib/modules/$kver/kernel/$m.ko" "$stage/modules/" || fail "module $m"
done
cp "$arm_build/zcald" "$arm_build/board/zcal-chipd" "$arm_build/probe/zcal-probe" "$stage/bin/"
cp "$root/sbin/e2fsck" "$stage/bin/"
libdirs=("$root/lib/$triplet" "$root/usr/lib/$triplet" "/usr/lib/$triplet/android"
    "/usr/lib/$triplet" "/lib/$triplet")
copy_needs() {  # elf: its libraries, at the paths the guest's loader looks in
    local lib dir
    for lib in $($triplet-readelf -d "$1" | sed -n 's/.*NEEDED.*\[\(.*\)\]/\1/p'); do
        [ -e "$stage/lib/$triplet/$lib" ] || [ -e "$stage/usr/lib/$triplet/android/$lib" ] &&
            continue
        for dir in "${libdirs[@]}"; do
            [ -e "$dir/$lib" ] || continue
            if [ "$dir" = "/usr/lib/$triplet/android" ]; then
                mkdir -p "$stage$dir" && cp -L "$dir/$lib" "$stage$dir/"
            else
                mkdir -p "$stage/lib/$triplet" && cp -L "$dir/$lib" "$stage/lib/$triplet/"
            fi
            copy_needs "$dir/$lib"
            continue 2
        done
        fail "library $lib of $1 not found"
    done
}
for b in zcald zcal-chipd zcal-probe e2fsck; do copy_needs "$stage/bin/$b"; done
mkdir -p "$stage/lib"
cp -L "/usr/lib/$triplet/ld-linux-armhf.so.3" "$stage/lib/" 2>/dev/null ||
    cp -L "/lib/ld-linux-armhf.so.3" "$stage/lib/" || fail "no armhf dynamic loader"
initrd=$vm/initrd.gz
(cd "$stage" && find . | cpio -o -H newc --quiet | gzip -1) >"$initrd" || fail "cpio"

# --- the disks: ext4 "/data" with misc/ (kept across the boots of this run), and
# a raw disk the guest writes its records to as a tar
data_img=$vm/data.img
out_img=$vm/out.img
rm -rf "$vm/datafs" "$data_img" "$out_img"
mkdir -p "$vm/datafs/misc"
truncate -s 32M "$data_img"
mkfs.ext4 -q -F -L data -d "$vm/datafs" "$data_img" || fail "mkfs.ext4"
truncate -s 4M "$out_img"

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
# boot CLOCK LOG PLAN SCENARIO [CUT-DELAY-MS]: one boot; its console goes to
# LOG, each line stamped with the host's time. With a delay, qemu is killed
# that long after zcal-chipd announces the first programming start.
boot() {
    local clock=$1 log=$2 plan=$3 scn=$4 delay=${5:-} pidfile=$vm/qemu.pid line killed=0
    local clock_args=() prefix=()
    [ "$clock" = icount ] && clock_args=("${icount_args[@]}") && prefix=("${rt_prefix[@]}")
    rm -f "$pidfile"
    local t0=$EPOCHREALTIME
    echo "host start $t0 clock $clock load $(cut -d' ' -f1 /proc/loadavg)" >"$log"
    while IFS= read -r line; do
        line=${line%$'\r'}
        printf '%s %s\n' "$EPOCHREALTIME" "$line" >>"$log"
        if [ -n "$delay" ] && [ $killed = 0 ] && [[ $line == *"chipd: programming start"* ]]; then
            sleep "$(printf '0.%03d' "$delay")"
            kill -KILL "$(cat "$pidfile")" 2>/dev/null
            killed=1
            echo "$EPOCHREALTIME host cut ${delay} ms after the programming start" >>"$log"
        fi
    done < <(timeout -s KILL 240 "${prefix[@]}" qemu-system-arm -M virt -cpu cortex-a15 -m 256 -smp 1 \
        "${clock_args[@]}" -kernel "$kernel" -initrd "$initrd" \
        -append "console=ttyAMA0 quiet zcal.plan=$plan zcal.scn=$scn" \
        -drive if=none,id=data,file="$data_img",format=raw,cache=unsafe \
        -device virtio-blk-device,drive=data \
        -drive if=none,id=out,file="$out_img",format=raw,cache=unsafe \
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
rec=$vm/records
rm -rf "$rec" && mkdir -p "$rec"
tar -xf "$out_img" -C "$rec" 2>/dev/null
end_line=$(text "$main_log" | grep -a '^chipd: end ' | head -n 1)
residual=$(echo "$end_line" | sed -n 's/.*residual_g=\([-+0-9.]*\).*/\1/p')
step=$(echo "$end_line" | sed -n 's/.*step_g=\([0-9.]*\).*/\1/p')
ok=0
compared=0
codec_ok=1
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
if [ -n "$residual" ] && [ "$codec_ok" = 1 ] && [ "$compared" -ge 1 ] && [ "$compared" = "$programmed" ] &&
    awk -v r="$residual" -v s="$step" 'BEGIN { exit !(r <= s && -r <= s) }'; then
    ok=1
fi
verdict 3 calibration $ok "residual Z bias ${residual:-?} g, one trim step ${step:-?} g; $compared of $programmed programmings byte-identical to zcal-replay + codec on the $(cat "$rec"/samples-*.csv 2>/dev/null | grep -vc '^x') samples served"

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
cut_before=0 cut_during=0 cut_after=0 cut_bad=0 cut_tmp=0 cut_same=0
hex_text() { printf '%b' "$(echo "$1" | sed 's/../\\x&/g')"; }
boot_file() {  # log: the hex of the AOZ file at the start of that boot, or "none"
    text "$1" | grep -a '^ZB boot file ' | head -n 1 | sed -n 's/.*hex=\([0-9a-f]*\)/\1/p;/file none/s/.*/none/p'
}
old_hex=$(text "$main_log" | grep -a '^ZB faults file ' | sed -n 's/.*hex=\([0-9a-f]*\)/\1/p')
prev_log=""
for n in $(seq 1 $((cuts + 1))); do
    if [ "$n" -le "$cuts" ]; then
        log=$vm/console-cut-$n.log
        delay=$((RANDOM % 51))
        boot host "$log" cut "board-cut-$n" "$delay"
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
        echo "vm:   cut $((n - 1)): ${prev_delay} ms after the programming start, $when the save (registers $([ -n "$new_high" ] && echo written || echo "not both written"), save $([ "$logged" = 1 ] && echo logged || echo not logged)); next boot: ${fsck_line#ZB }${tmp_line:+; ${tmp_line#ZB boot }}; file holds the $file line, $restore (${restored% })$same${bad:+: BAD: $bad}"
        [ -z "$bad" ] || cut_bad=$((cut_bad + 1))
        old_hex=$now_hex
    fi
    if [ "$n" -le "$cuts" ] && ! grep -aq 'host cut' "$log"; then
        echo "vm:   boot $n: no programming to cut; console in $log"
        cut_bad=$((cut_bad + 1))
    fi
    prev_log=$log
    prev_delay=${delay:-}
done
e2fsck -fn "$data_img" >"$vm/e2fsck-final.txt" 2>&1 && fs_clean=clean || fs_clean="NOT clean (see $vm/e2fsck-final.txt)"
ok=0
[ "$cut_bad" = 0 ] && [ $((cut_before + cut_during + cut_after)) -ge 10 ] && [ "$fs_clean" = clean ] && ok=1
verdict 5 "power cuts" $ok "$((cut_before + cut_during + cut_after)) cuts 0-50 ms after a programming start: $cut_before before, $cut_during during, $cut_after after the save ($cut_tmp left lookupaoz.dat.tmp, $cut_same wrote the line already there); every next boot ran e2fsck, mounted, found the old or the new line whole (the new one whenever the save had logged its end) and restored it; $cut_bad bad; final e2fsck -fn: $fs_clean"

verdict 6 faults $fault_ok "$fault_text"

# 7. Measurements. CPU time on the icount clock is a count of emulated
# instructions (1 ns each), so it does not vary with the host's load.
ticks=$(text "$main_log" | grep -a '^ZB cpu ' | sed -n 's/.*ticks=\([0-9]*\) hz=\([0-9]*\) from=\([0-9.]*\) to=\([0-9.]*\)/\1 \2 \3 \4/p')
cpu=$(echo "$ticks" | awk '{ printf "%.2f s of CPU in %.1f s (%.1f %%)", $1 / $2, $4 - $3, 100 * $1 / $2 / ($4 - $3) }')
rss=$(text "$main_log" | grep -a '^ZB rss ' | sed 's/^ZB rss VmRSS: //')
fdn=$(text "$main_log" | grep -a '^ZB fdcount ' | awk '{ print $3 }')
read -r host_boot_wall host_boot_guest < <(boot_time "$vm/console-cut-1.log" 2>/dev/null)
host_pacing=$(pacing "$vm/console-verify.log")
host_cpu=$(text "$vm/console-verify.log" | grep -a '^ZB cpu ' | sed -n 's/.*ticks=\([0-9]*\) hz=\([0-9]*\) from=\([0-9.]*\) to=\([0-9.]*\)/\1 \2 \3 \4/p' |
    awk '{ printf "%.2f s of CPU in %.1f s (%.1f %%)", $1 / $2, $4 - $3, 100 * $1 / $2 / ($4 - $3) }')
echo "vm: [7] measured: boot to init ${host_boot_wall:-?} s wall (guest uptime ${host_boot_guest:-?} s) on the host's clock, ${boot_wall} s wall (guest ${boot_guest} s) on the icount clock; zcald ${cpu:-?} of the icount clock, RSS ${rss:-?}, ${fdn:-?} open descriptors"
echo "vm: [7] measured: on the host's clock (no icount; for comparison, not judged): pacing ${host_pacing:+$(pacing_text "$host_pacing")}; zcald ${host_cpu:-?}; host load average $load_start at the start, $(cut -d' ' -f1 /proc/loadavg) now; whole check $(elapsed "$check_start") s"
if [ "$failed" != 0 ]; then
    fail "see the lines above; console logs in $vm/console-*.log"
fi
echo "vm: all checks passed ($(elapsed "$check_start") s)"
