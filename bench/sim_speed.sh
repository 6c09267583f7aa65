#!/usr/bin/env bash
# The simulator's cost, this tree against an earlier one, in one run:
#  1. instructions per simulated cycle, counted by callgrind (only inside
#     RunScenario, so parsing and start-up are left out), on
#     bench/cycle-mix.zsc (20 min: still, held, turned, walked with in the
#     hand, face down, phone-class chip noise) and on the built-in 'day'
#     (24 h, white noise, no motion model), with the functions that cost
#     the most, each tree's figure side by side;
#  2. zcal-fleet: DEVICES devices of one day of the default population on
#     every core, each tree twice, alternately (before, after, before,
#     after), with the load average around each run: device-days per wall
#     second, CPU seconds per device-day, and what 1000 device-days take at
#     that rate and on idle cores.
#
# The earlier tree is REV (default c22c8be, before the simulator's speed
# work) taken from git into build-bench-before/src and built there, Release
# at -O2 like this one (build-bench/).
#
# Usage: bench/sim_speed.sh [--before REV] [--devices N] [--no-callgrind] [--no-fleet]
# Environment: ZCAL_BENCH_BUILD_DIR (default build-bench/),
# ZCAL_BENCH_BEFORE_DIR (default build-bench-before/).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
after_build=${ZCAL_BENCH_BUILD_DIR:-$here/build-bench}
before_dir=${ZCAL_BENCH_BEFORE_DIR:-$here/build-bench-before}
rev=c22c8be
devices=24
callgrind=1
fleet=1
while [ $# -gt 0 ]; do
    case $1 in
        --before) rev=$2; shift ;;
        --devices) devices=$2; shift ;;
        --no-callgrind) callgrind=0 ;;
        --no-fleet) fleet=0 ;;
        *) sed -n '2,22p' "$0" >&2; exit 2 ;;
    esac
    shift
done

release=(-DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG"
    "-DCMAKE_C_FLAGS_RELEASE=-O2 -DNDEBUG" -DZCAL_BUILD_TESTS=OFF)
sha=$(git -C "$here" rev-parse --verify "$rev^{commit}")
if [ "$(cat "$before_dir/rev" 2>/dev/null)" != "$sha" ]; then
    rm -rf "$before_dir"
    mkdir -p "$before_dir/src"
    # Without its Android.bp: Soong reads every one in the checkout.
    git -C "$here" archive "$sha" | tar -x -C "$before_dir/src" --exclude=Android.bp
    echo "$sha" >"$before_dir/rev"
fi
cmake -S "$before_dir/src" -B "$before_dir/build" "${release[@]}" >/dev/null
cmake -S "$here" -B "$after_build" "${release[@]}" >/dev/null
for b in "$before_dir/build" "$after_build"; do
    cmake --build "$b" -j2 --target zcal-sim zcal-fleet >/dev/null
done
before_sim=$before_dir/build/sim/zcal-sim
after_sim=$after_build/sim/zcal-sim
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "before: $rev ($sha), $before_dir/build"
echo "after:  this tree ($(git -C "$here" rev-parse --short HEAD)$(git -C "$here" diff --quiet HEAD || echo ', with changes')), $after_build"
echo "cores: $(nproc); $(uname -m)"

# Self cost per function of a callgrind output (inlined code in the function
# it was inlined into), divided by the cycles: "count<TAB>name" lines.
per_function() {
    awk -v cycles="$2" '
    function name_of(s,   id, rest) {
        if (match(s, /^\([0-9]+\)/)) {
            id = substr(s, 1, RLENGTH); rest = substr(s, RLENGTH + 2)
            if (rest != "") names[id] = rest
            return names[id]
        }
        return s
    }
    /^fn=/ { fn = name_of(substr($0, 4)); next }
    /^cfn=/ { name_of(substr($0, 5)); next }
    /^calls=/ { skip = 1; next }
    /^[0-9+*-]/ { if (skip) { skip = 0; next } n = split($0, f, " "); self[fn] += f[n]; next }
    END { for (k in self) printf "%.1f\t%s\n", self[k] / cycles, k }' "$1" |
        sed -E 's/\(anonymous namespace\):://g; s/\(.*//; s/ \[clone [^]]*\]//' |
        awk -F'\t' '{ s[$2] += $1 } END { for (k in s) printf "%.1f\t%s\n", s[k], k }' |
        sort -t$'\t' -k1,1 -rn
}

count() {  # SIM SCENARIO TAG: runs it under callgrind, prints the cycles
    local out=$work/$3
    valgrind --tool=callgrind --callgrind-out-file="$out.cg" --toggle-collect='device::RunScenario*' \
        "$1" "$2" -q --trace off --json -o "$out.sim" >"$out.json" 2>"$out.err" || {
        cat "$out.err" >&2
        exit 1
    }
    grep -o '"cycles":[0-9]*' "$out.json" | cut -d: -f2
}

if [ "$callgrind" = 1 ]; then
    "$here/tools/deps.sh" valgrind
    for scenario in "$here/bench/cycle-mix.zsc" day; do
        name=$(basename "$scenario" .zsc)
        bc=$(count "$before_sim" "$scenario" "before-$name")
        ac=$(count "$after_sim" "$scenario" "after-$name")
        bt=$(sed -n 's/^summary: *//p' "$work/before-$name.cg")
        at=$(sed -n 's/^summary: *//p' "$work/after-$name.cg")
        echo
        awk -v n="$name" -v bc="$bc" -v ac="$ac" -v bt="$bt" -v at="$at" 'BEGIN {
          printf "%s: %d cycles; instructions per cycle: before %.0f, after %.0f (%.2fx fewer)\n",
            n, ac, bt / bc, at / ac, (bt / bc) / (at / ac) }'
        per_function "$work/before-$name.cg" "$bc" >"$work/before-$name.fn"
        per_function "$work/after-$name.cg" "$ac" >"$work/after-$name.fn"
        printf '  %-8s  %-48s    %-8s  %s\n' before "" after ""
        paste <(head -n 14 "$work/before-$name.fn") <(head -n 14 "$work/after-$name.fn") |
            awk -F'\t' '{ printf "  %8s  %-48.48s    %8s  %-48.48s\n", $1, $2, $3, $4 }'
    done
fi

if [ "$fleet" = 1 ]; then
    echo
    echo "zcal-fleet: $devices devices of 24 h (default population), $(nproc) workers"
    TIMEFORMAT='%R %U %S'
    for round in 1 2; do
        for which in before after; do
            b=$after_build
            [ "$which" = after ] || b=$before_dir/build
            load0=$(cut -d' ' -f1 /proc/loadavg)
            rm -rf "$work/fleet"
            times=$({ time "$b/fleet/zcal-fleet" -n "$devices" -t 24h -q -o "$work/fleet" 2>&1; } 2>&1 | tail -n 1)
            load1=$(cut -d' ' -f1 /proc/loadavg)
            read -r wall user sys <<<"$times"
            cycles=$(grep -o '"cycles":[0-9]*' "$work/fleet/devices.jsonl" | cut -d: -f2 | paste -sd+ | bc)
            awk -v w="$which" -v r="$round" -v d="$devices" -v wall="$wall" -v cpu="$(echo "$user + $sys" | bc)" \
                -v c="$cycles" -v cores="$(nproc)" -v l0="$load0" -v l1="$load1" 'BEGIN {
              printf "  %-6s (round %d): %5.1f s wall, %5.2f device-days per wall second, %.2f CPU s per device-day (%.2f M cycles per CPU second); 1000 device-days: %.0f s at this rate, %.0f s on %d idle cores; load %s -> %s\n",
                w, r, wall, d / wall, cpu / d, c / cpu / 1e6, 1000 * wall / d, 1000 * (cpu / d) / cores, cores, l0, l1 }'
        done
    done
    echo "  goal: 1000 device-days in under 180 s of wall time"
fi
