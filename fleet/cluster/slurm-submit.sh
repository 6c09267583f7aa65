#!/usr/bin/env bash
# Submits a zcal-fleet run (or hunt) to Slurm: a job array with one task a
# shard, then a report job that starts when every shard has succeeded.
#
#   slurm-submit.sh SHARDS DIR [hunt] [zcal-fleet run or hunt options...]
#
# DIR must be on a file system that every node sees: the tasks write
# DIR/shards/shard-K.jsonl, the report job DIR/report/. ZCAL_FLEET names the
# binary (default: zcal-fleet on PATH); ZCAL_SLURM_WAIT=1 makes the script wait
# for the report job to end (sbatch --wait) and return its status. Each task
# uses the CPUs Slurm gives it (--cpus-per-task, default 1); extra sbatch
# options go in ZCAL_SBATCH_OPTS.
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: $0 SHARDS DIR [hunt] [zcal-fleet options...]" >&2; exit 2; }
shards=$1 dir=$2
shift 2
cmd=run
if [ "${1:-}" = hunt ]; then
  cmd=hunt
  shift
fi
fleet=${ZCAL_FLEET:-zcal-fleet}
mkdir -p "$dir/shards"
dir=$(cd "$dir" && pwd)
q() { printf '%q' "$1"; }
opts=""
for a in "$@"; do opts+=" $(q "$a")"; done
# shellcheck disable=SC2086
array=$(sbatch --parsable ${ZCAL_SBATCH_OPTS:-} --job-name=zcal-fleet --array="0-$((shards - 1))" \
  --output="$dir/shards/task-%a.log" \
  --wrap "exec $(q "$fleet") $cmd$opts -q --workers \${SLURM_CPUS_PER_TASK:-1} \
--shard \$SLURM_ARRAY_TASK_ID/$shards --lines $(q "$dir")/shards/shard-\$SLURM_ARRAY_TASK_ID.jsonl")
array=${array%%;*}
echo "array job $array"
files=""
for ((k = 0; k < shards; k++)); do files+=" $(q "$dir/shards/shard-$k.jsonl")"; done
wait_opt=()
[ "${ZCAL_SLURM_WAIT:-0}" = 1 ] && wait_opt=(--wait)
printf "report job, after the array: "
# shellcheck disable=SC2086
sbatch --parsable ${ZCAL_SBATCH_OPTS:-} "${wait_opt[@]}" --job-name=zcal-fleet-report \
  --dependency="afterok:$array" --output="$dir/report.log" \
  --wrap "exec $(q "$fleet") report -q -o $(q "$dir")/report$files"
