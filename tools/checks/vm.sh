#!/usr/bin/env bash
# The shipped zcald on a real 32-bit ARM Linux kernel.
#
# Boots qemu-system-arm (-M virt, Cortex-A15) with Debian's armmp kernel and a
# busybox initramfs made here; "/data" is an ext4 virtio disk kept across the
# boots of one run. zcal-chipd (CUSE) creates "/dev/gsensor" and answers the
# driver commands from the simulator's chip model on wall-clock time; the
# armhf zcald of the real platform build runs against it. Checks, one line
# each: start-up through the kernel, 50 Hz pacing, calibration (the bytes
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

# --- packages: qemu, the cross compiler and the armhf libraries we link
if ! dpkg --print-foreign-architectures | grep -qx armhf; then
    dpkg --add-architecture armhf
    apt-get update -qq
fi
"$here/tools/deps.sh" qemu-system-arm cpio e2fsprogs g++-arm-linux-gnueabihf \
    binutils-arm-linux-gnueabihf android-liblog-dev:armhf libfuse3-dev:armhf || fail "packages"

# The kernel, busybox and e2fsck are unpacked, not installed: they are the
# guest's, not this machine's.
mkdir -p "$vm/debs"
kernel_pkg=$(apt-cache depends linux-image-armmp:armhf 2>/dev/null |
    awk '/Depends: linux-image-[0-9]/ { sub(":armhf", "", $2); print $2; exit }')
[ -n "$kernel_pkg" ] || fail "no linux-image-armmp:armhf in the package lists"
guest_pkgs=("$kernel_pkg" busybox-static e2fsprogs libext2fs2 libcom-err2 libblkid1 libuuid1)
for p in "${guest_pkgs[@]}"; do
    ls "$vm/debs/${p}_"*_armhf.deb >/dev/null 2>&1 && continue
    (cd "$vm/debs" && apt-get download -q "$p:armhf" >/dev/null 2>&1) || fail "apt-get download $p:armhf"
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
if [ ! -f "$arm_build/CMakeCache.txt" ]; then
    cmake -S "$here" -B "$arm_build" -DCMAKE_TOOLCHAIN_FILE="$here/cmake/toolchain-armhf.cmake" \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null || fail "configure $arm_build"
fi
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
cp "$here"/board/scenarios/*.zsc "$stage/scn/"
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

# boot LOG PLAN SCENARIO [CUT-DELAY-MS]: one boot (qemu at a raised priority:
# the guest's 20 ms pacing sleeps would otherwise wake as late as the host's
# other work lets them); its console goes to LOG, each
# line stamped with the host's time. With a delay, qemu is killed that long
# after zcal-chipd announces the first programming start.
boot() {
    local log=$1 plan=$2 scn=$3 delay=${4:-} pidfile=$vm/qemu.pid line killed=0
    rm -f "$pidfile"
    local t0=$EPOCHREALTIME
    echo "host start $t0" >"$log"
    while IFS= read -r line; do
        line=${line%$'\r'}
        printf '%s %s\n' "$EPOCHREALTIME" "$line" >>"$log"
        if [ -n "$delay" ] && [ $killed = 0 ] && [[ $line == *"chipd: programming start"* ]]; then
            sleep "$(printf '0.%03d' "$delay")"
            kill -KILL "$(cat "$pidfile")" 2>/dev/null
            killed=1
            echo "$EPOCHREALTIME host cut ${delay} ms after the programming start" >>"$log"
        fi
    done < <(timeout -s KILL 240 nice -n -10 qemu-system-arm -M virt -cpu cortex-a15 -m 256 -smp ${ZCAL_VM_SMP:-1} \
        -kernel "$kernel" -initrd "$initrd" \
        -append "console=ttyAMA0 quiet zcal.plan=$plan zcal.scn=$scn" \
        -drive if=none,id=data,file="$data_img",format=raw,cache=unsafe \
        -device virtio-blk-device,drive=data \
        -drive if=none,id=out,file="$out_img",format=raw,cache=unsafe \
        -device virtio-blk-device,drive=out \
        -nic none -display none -monitor none -serial stdio -no-reboot -pidfile "$pidfile" 2>&1)
    echo "$EPOCHREALTIME host end" >>"$log"
}
# Console lines without the host's stamp.
text() { cut -d' ' -f2- "$1"; }
# The value of KEY=VALUE in the last line matching PATTERN.
field() {  # log pattern key
    text "$1" | grep -a -- "$2" | tail -n 1 | tr ' ' '\n' | sed -n "s/^$3=//p" | head -n 1
}

# ============================ the main boot ============================
main_log=$vm/console-main.log
boot "$main_log" main board
grep -aq "ZB off" "$main_log" || fail "the main boot did not finish; console in $main_log"
up_line=$(grep -a " ZB up " "$main_log" | head -n 1)
boot_wall=$(awk -v a="$(sed -n 's/^host start //p' "$main_log")" -v b="${up_line%% *}" \
    'BEGIN { printf "%.1f", b - a }')
boot_guest=$(echo "$up_line" | awk '{ print $4 }')
echo "vm: main boot done: init started ${boot_wall} s after qemu (guest uptime ${boot_guest} s)"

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

# 2. Pacing: GET_STATUS calls counted by the chip server over 35 s.
mapfile -t counts < <(text "$main_log" | grep -a '^chipd: count ')
ok=0
rate=?
if [ ${#counts[@]} -ge 2 ]; then
    read -r ta sa < <(echo "${counts[0]}" | sed 's/.*t_us=\([0-9]*\) status=\([0-9]*\)/\1 \2/')
    read -r tb sb < <(echo "${counts[1]}" | sed 's/.*t_us=\([0-9]*\) status=\([0-9]*\)/\1 \2/')
    rate=$(awk -v n=$((sb - sa)) -v t=$((tb - ta)) 'BEGIN { printf "%.3f", n / (t / 1e6) }')
    span=$(awk -v t=$((tb - ta)) 'BEGIN { printf "%.1f", t / 1e6 }')
    awk -v r="$rate" -v s="$span" 'BEGIN { exit !(r >= 49 && r <= 51 && s >= 30) }' && ok=1
    rate="$rate Hz ($((sb - sa)) GET_STATUS calls in $span s)"
fi
verdict 2 pacing $ok "$rate; allowed 49.0 to 51.0 Hz over at least 30 s"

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
cut_before=0 cut_during=0 cut_after=0 cut_bad=0 cut_text=""
hex_text() { printf '%b' "$(echo "$1" | sed 's/../\\x&/g')"; }
boot_file() {  # log: the hex of the AOZ file at the start of that boot, or "none"
    text "$1" | grep -a '^ZB boot file ' | head -n 1 | sed -n 's/.*hex=\([0-9a-f]*\)/\1/p;/file none/s/.*/none/p'
}
old_hex=$(text "$main_log" | grep -a '^ZB faults file ' | sed -n 's/.*hex=\([0-9a-f]*\)/\1/p')
prev_log=""
for n in $(seq 1 $((cuts + 1))); do
    if [ "$n" -le "$cuts" ]; then
        scn=board-cut-$([ $((n % 2)) = 1 ] && echo b || echo a)
        log=$vm/console-cut-$n.log
        delay=$((RANDOM % 51))
        boot "$log" cut "$scn" "$delay"
    else
        log=$vm/console-verify.log
        boot "$log" verify board-cut-a
    fi
    # This boot's start judges the previous cut.
    now_hex=$(boot_file "$log")
    restored=$(text "$log" | grep -a -m2 '^chipd: reg 0x2[34] <- ' | awk '{ print $5 }' | tr '\n' ' ')
    fsck_line=$(text "$log" | grep -a '^ZB fsck' | head -n 1)
    if [ -n "$prev_log" ]; then
        new_low=$(text "$prev_log" | sed -n '/programming start/,$p' | grep -a -m1 '^chipd: reg 0x23 <- ' | awk '{ print $5 }')
        new_high=$(text "$prev_log" | sed -n '/programming start/,$p' | grep -a -m1 '^chipd: reg 0x24 <- ' | awk '{ print $5 }')
        new_text=""
        [ -n "$new_high" ] && new_text=$(printf '25.000000 %d.000000 %d.000000\r\n' "$new_low" "$new_high")
        got_text=$(hex_text "$now_hex")
        old_text=$(hex_text "$old_hex")
        # Every console line read after the cut was written before it: qemu
        # was dead. A line still inside the guest at the cut is lost, so the
        # console can place a cut earlier than it was, never later.
        before_cut=$(text "$prev_log" | sed -n '/programming start/,$p' | grep -av '^host cut')
        if echo "$before_cut" | grep -ac >/dev/null 'SaveAOZData tmpr'; then
            when=after
        elif echo "$before_cut" | grep -ac >/dev/null '^chipd: reg 0x24 <- '; then
            when=during
        else
            when=before
        fi
        eval "cut_$when=\$((cut_$when + 1))"
        if [ "$now_hex" = none ]; then
            verdict_file=missing
        elif [ "$got_text" = "$old_text" ]; then
            verdict_file=old
        elif [ -n "$new_text" ] && [ "$got_text" = "$new_text" ]; then
            verdict_file=new
        else
            verdict_file=TORN
        fi
        want="$(printf '0x%02X 0x%02X ' "$(echo "$got_text" | awk '{ print int($2) }')" "$(echo "$got_text" | awk '{ print int($3) }')")"
        grep -aq 'StartSensor read aoz from aoz file succeed' "$log" && [ "$restored" = "$want" ] &&
            restore=restored || restore=NOT-restored
        echo "vm:   cut $((n - 1)): ${prev_delay} ms after the programming start, $when the save; next boot: ${fsck_line#ZB }; file holds the $verdict_file line, $restore (${restored% })"
        case $verdict_file/$restore in
            old/restored | new/restored) ;;
            *) cut_bad=$((cut_bad + 1)) ;;
        esac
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
verdict 5 "power cuts" $ok "$((cut_before + cut_during + cut_after)) cuts ($cut_before before, $cut_during during, $cut_after after the save): every next boot mounted, found the old or the new line whole and restored it; $cut_bad bad; final e2fsck -fn: $fs_clean"

verdict 6 faults $fault_ok "$fault_text"

# 7. Measurements.
ticks=$(text "$main_log" | grep -a '^ZB cpu ' | sed -n 's/.*ticks=\([0-9]*\) hz=\([0-9]*\) from=\([0-9.]*\) to=\([0-9.]*\)/\1 \2 \3 \4/p')
cpu=$(echo "$ticks" | awk '{ printf "%.2f s of CPU in %.1f s (%.1f %%)", $1 / $2, $4 - $3, 100 * $1 / $2 / ($4 - $3) }')
rss=$(text "$main_log" | grep -a '^ZB rss ' | sed 's/^ZB rss VmRSS: //')
fdn=$(text "$main_log" | grep -a '^ZB fdcount ' | awk '{ print $3 }')
echo "vm: [7] measured: boot to init ${boot_wall} s wall (guest uptime ${boot_guest} s); zcald ${cpu:-?}, RSS ${rss:-?}, ${fdn:-?} open descriptors; whole check $(elapsed "$check_start") s"
if [ "$failed" != 0 ]; then
    fail "see the lines above; console logs in $vm/console-*.log"
fi
echo "vm: all checks passed ($(elapsed "$check_start") s)"
