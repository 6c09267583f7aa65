#!/usr/bin/env bash
# zcal-fleet end to end, on a small slice of the default population:
#  1. the same population and seed give the same JSON lines and report with 1
#     and 2 worker processes;
#  2. shard files merged by "zcal-fleet report" give that report byte for byte;
#  3. so does a GNU parallel command line (local job slots);
#  4. so does a real one-node Slurm started here (munged, slurmctld, slurmd in
#     the foreground, stopped at the end): a job array, one shard a task, then
#     a dependent report job; and so does a small hunt through the same script;
#  5. errors: a bad population line gives FILE:LINE and exit 2, an unwritable
#     output exit 1, a crashed device run is reported with its command;
#  6. a worst device's command run alone in zcal-sim gives its line's residual.
# Installs parallel, slurm-wlm and munge when missing. About a minute or two.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
"$here/tools/deps.sh" parallel slurm-wlm munge
build=${ZCAL_BUILD_DIR:-$here/build}
cmake -S "$here" -B "$build" >/dev/null
cmake --build "$build" -j2 --target zcal-fleet zcal-sim >/dev/null
fleet=$build/fleet/zcal-fleet
sim=$build/sim/zcal-sim

work=$(mktemp -d /tmp/zcal-fleet-check.XXXXXX)
chmod 711 "$work"
pids=()
cleanup() {
  # Our own daemons only, by their ids: asked first, killed when they linger.
  local p
  for p in "${pids[@]}"; do
    kill "$p" 2>/dev/null || true
  done
  for _ in $(seq 50); do
    alive=0
    for p in "${pids[@]}"; do kill -0 "$p" 2>/dev/null && alive=1; done
    [ $alive = 0 ] && break
    sleep 0.1
  done
  for p in "${pids[@]}"; do
    kill -9 "$p" 2>/dev/null || true
    wait "$p" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

status=0
fail() { echo "fleet: FAILED: $*"; status=1; }
same() {  # same NAME DIR: DIR holds the very files of the single run
  if diff -r "$work/one" "$2" >"$work/diff-$1" 2>&1; then
    echo "fleet: $1: report byte-identical to the single run ($(ls "$2" "$2/worst" | wc -l) files)"
  else
    fail "$1 differs from the single run"; head -20 "$work/diff-$1"
  fi
}
args=(-n 40 -t 30m --seed 7)
t0=$(date +%s)

# 1. Worker counts.
"$fleet" "${args[@]}" -j 1 -q -o "$work/one"
"$fleet" "${args[@]}" -j 2 -q -o "$work/two"
lines=$(wc -l <"$work/one/devices.jsonl")
[ "$lines" = 40 ] || fail "40 device lines expected, got $lines"
same "2 workers" "$work/two"

# 2. Shards, merged in any order.
for k in 0 1 2; do
  "$fleet" "${args[@]}" -q --shard "$k/3" --lines "$work/s$k.jsonl"
done
"$fleet" report -q -o "$work/merged" "$work/s2.jsonl" "$work/s0.jsonl" "$work/s1.jsonl"
same "3 shards merged" "$work/merged"
if "$fleet" report -q -o "$work/partial" "$work/s0.jsonl" "$work/s2.jsonl" 2>"$work/err"; then
  fail "a missing shard was not noticed"
else
  echo "fleet: a missing shard: $(cat "$work/err")"
fi

# 3. GNU parallel: one job a shard on local job slots (add --sshlogin for hosts).
mkdir -p "$work/par"
parallel --will-cite --jobs 2 --halt now,fail=1 \
  "$fleet" "${args[@]}" -q -j 1 --shard '{}/4' --lines "$work/par/shard-{}.jsonl" ::: 0 1 2 3
"$fleet" report -q -o "$work/parallel" "$work"/par/shard-*.jsonl
same "GNU parallel, 4 shards" "$work/parallel"

# 4. A one-node Slurm on this machine.
s=$work/slurm
mkdir -p "$s/state" "$s/spool"
dd if=/dev/urandom of="$s/munge.key" bs=1024 count=1 status=none
chmod 600 "$s/munge.key"
munged -F -f --socket="$s/munge.sock" --key-file="$s/munge.key" --pid-file="$s/munged.pid" \
  --seed-file="$s/munged.seed" --log-file="$s/munged.log" 2>"$s/munged.err" &
pids+=($!)
node=$(hostname -s)
port=$((20000 + RANDOM % 20000))
cpus=$(nproc)
cat >"$s/slurm.conf" <<EOF
ClusterName=zcalfleet
SlurmctldHost=$node(127.0.0.1)
SlurmctldPort=$port
SlurmdPort=$((port + 1))
SlurmUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$s/munge.sock
StateSaveLocation=$s/state
SlurmdSpoolDir=$s/spool
SlurmctldPidFile=$s/slurmctld.pid
SlurmdPidFile=$s/slurmd.pid
SlurmctldLogFile=$s/slurmctld.log
SlurmdLogFile=$s/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
MpiDefault=none
SchedulerType=sched/backfill
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
ReturnToService=2
NodeName=$node NodeAddr=127.0.0.1 CPUs=$cpus State=UNKNOWN
PartitionName=fleet Nodes=$node Default=YES MaxTime=INFINITE State=UP
EOF
export SLURM_CONF=$s/slurm.conf
for _ in $(seq 50); do [ -S "$s/munge.sock" ] && break; sleep 0.1; done
slurmctld -D -i -f "$SLURM_CONF" >"$s/slurmctld.out" 2>&1 &
ctld=$!
pids+=($ctld)
slurmd -D -f "$SLURM_CONF" >"$s/slurmd.out" 2>&1 &
pids+=($!)
up=0
for _ in $(seq 60); do
  kill -0 "$ctld" 2>/dev/null || break
  if timeout 5 sinfo -h -N -o '%T' 2>/dev/null | grep -qE '^(idle|mixed)'; then up=1; break; fi
  sleep 0.5
done
if [ $up = 1 ]; then
  if ZCAL_FLEET=$fleet ZCAL_SLURM_WAIT=1 timeout 600 \
       "$here/fleet/cluster/slurm-submit.sh" 4 "$work/sl" "${args[@]}" >"$s/submit.out" 2>&1; then
    echo "fleet: Slurm: $(tr '\n' ' ' <"$s/submit.out")(4 shards, then the report): done"
    same "Slurm job array, 4 shards" "$work/sl/report"
    # A hunt through the same script: its shards merged give the single run's report.
    hunt=(--seed 3 -e 40 -t 5m --groups 2)
    "$fleet" hunt "${hunt[@]}" -q -j 1 -o "$work/hunt-one"
    if ZCAL_FLEET=$fleet ZCAL_SLURM_WAIT=1 timeout 600 "$here/fleet/cluster/slurm-submit.sh" \
         2 "$work/slh" hunt "${hunt[@]}" >"$s/submit-hunt.out" 2>&1 &&
       diff -r "$work/hunt-one" "$work/slh/report" >"$work/diff-hunt" 2>&1; then
      echo "fleet: Slurm hunt, 2 shards: report byte-identical to the single run"
    else
      fail "the Slurm hunt"; cat "$s/submit-hunt.out"; head -20 "$work/diff-hunt" 2>/dev/null || true
    fi
  else
    fail "Slurm jobs failed"; cat "$s/submit.out"; tail -n 5 "$work"/sl/shards/*.log "$work/sl/report.log" 2>/dev/null || true
  fi
else
  fail "the one-node Slurm did not come up"
  tail -n 20 "$s/slurmctld.log" "$s/slurmd.log" "$s/munged.err" 2>/dev/null || true
fi

# 5. Errors.
printf 'name bad\nbias 60%% uniform -0.5 0.5\nbias 30%% fixed 0\n' >"$work/bad.zpop"
set +e
"$fleet" -p "$work/bad.zpop" -q -o "$work/bad" 2>"$work/err"; rc=$?
set -e
[ $rc = 2 ] && grep -q "^zcal-fleet: $work/bad.zpop:3: the shares of bias add up to 90%, not 100%$" "$work/err" ||
  { fail "bad population: exit $rc, $(cat "$work/err")"; }
echo "fleet: bad population: exit $rc, $(cat "$work/err")"
touch "$work/file"
set +e
"$fleet" -n 1 -t 1m -q -o "$work/file/out" 2>"$work/err"; rc=$?
set -e
[ $rc = 1 ] || fail "unwritable output: exit $rc"
echo "fleet: unwritable output: exit $rc, $(cat "$work/err")"
ZCAL_FLEET_CRASH_DEVICE=1 "$fleet" -n 3 -t 2m -j 1 -q -o "$work/crash"
grep -q '"device":1,.*"ok":false,"error":"the run crashed: signal 6 (Aborted)","command":"zcal-sim --trace off device-000001.zsc"' \
  "$work/crash/devices.jsonl" || fail "the crashed device is not reported"
grep -q '"device":2,.*"ok":true' "$work/crash/devices.jsonl" || fail "the device after the crash did not run"
grep -q "device 1: the run crashed" "$work/crash/report.txt" && [ -s "$work/crash/worst/device-000001.zsc" ] ||
  fail "the report does not list the crashed device with its scenario"
echo "fleet: a crashed device run: reported ($(grep -c '"ok":false' "$work/crash/devices.jsonl") failed line, its scenario in worst/)"

# 6. The first worst device, alone in zcal-sim, from the report's folder.
cmd=$(awk '/^worst devices/ {getline; getline; print; exit}' "$work/one/report.txt" | grep -o 'zcal-sim .*')
dev=$(echo "$cmd" | grep -o 'device-[0-9]*' | sed 's/device-0*//; s/^$/0/')
want=$(grep "^{\"device\":$dev," "$work/one/devices.jsonl" | grep -o '"final_residual_steps":[-0-9.]*' | cut -d: -f2)
got=$(cd "$work/one" && "$sim" ${cmd#zcal-sim } -q --json -o "$work/alone" |
      grep -o '"final_residual_steps":[-0-9.e+]*' | cut -d: -f2)
if awk -v a="$want" -v b="$got" 'BEGIN { exit !(a != "" && b != "" && (a - b < 0.0001 && b - a < 0.0001)) }'; then
  echo "fleet: worst device $dev alone in zcal-sim: $got steps, as in its line"
else
  fail "worst device $dev: line says $want steps, zcal-sim alone $got"
fi

echo "fleet: $(($(date +%s) - t0)) s"
exit $status
