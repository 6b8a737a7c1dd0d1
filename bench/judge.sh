#!/usr/bin/env bash
# How fast factref-judge runs a program, against running the same program on
# the same inputs from a shell loop, and how it scales with -j.
#
#   bench/judge.sh [--reps=N] [--count=N] [--scale-count=N] [--no-build]
#
#   --reps=N         timed repetitions of each measurement; the median counts
#                    (default 5)
#   --count=N        generated instances of the side-by-side run (default 1000)
#   --scale-count=N  generated instances of each -j run (default 4000)
#   --no-build       use build/bench as it is
#
# 1. Writes the `generated` instances with factref-judge --write, then times
#    a shell loop that runs build/bench/factref on each of them against
#    factref-judge -j 1 --families=generated running the same binary on the
#    same instances. Target: the judge takes at most 1.3 times the loop.
# 2. Times factref-judge -j 1, 2, 4 and 8 on --scale-count instances and
#    prints the speed-up over -j 1. Target: at least 0.6 times linear, up to
#    the processors of the machine (at most 8).
#
# Exit status: 0 when both targets are met, 1 otherwise.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=$ROOT/build/bench
REPS=5 COUNT=1000 SCALE_COUNT=4000 BUILD_IT=1
for arg in "$@"; do
    case $arg in
    --reps=*) REPS=${arg#*=} ;;
    --count=*) COUNT=${arg#*=} ;;
    --scale-count=*) SCALE_COUNT=${arg#*=} ;;
    --no-build) BUILD_IT=0 ;;
    *) echo "bench/judge.sh: unknown argument $arg" >&2; exit 2 ;;
    esac
done

if [ "$BUILD_IT" = 1 ]; then
    (cd "$ROOT" && cmake --preset bench >/dev/null && cmake --build --preset bench -j 8 >/dev/null)
fi
FACTREF=$BUILD/factref
JUDGE=$BUILD/factref-judge
WORK=$(mktemp -d "${TMPDIR:-/tmp}/judge-bench.XXXXXX")
trap 'rm -rf "$WORK"' EXIT

# The median of the numbers on standard input.
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Wall seconds of one run of the command given.
seconds() {
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null
    end=$(date +%s.%N)
    echo "$end - $start" | bc -l
}

shell_loop() {
    for f in "$WORK"/set/*.in; do "$FACTREF" <"$f" >/dev/null; done
}

judge_generated() {
    local jobs=$1 count=$2 status=0
    "$JUDGE" -j "$jobs" --families=generated --count="$count" -- "$FACTREF" >"$WORK/report" || status=$?
    if [ "$status" != 0 ]; then
        echo "bench/judge.sh: factref-judge reported failures of factref itself" >&2
        cat "$WORK/report" >&2
        exit 1
    fi
}

"$JUDGE" --write="$WORK/set" --families=generated --count="$COUNT" >/dev/null
nproc=$(getconf _NPROCESSORS_ONLN 2>/dev/null || echo 1)
echo "factref-judge against a shell loop, $COUNT generated instances, median of $REPS ($nproc processors)"

loop_times=() judge_times=()
for _ in $(seq "$REPS"); do  # interleaved, so that the drift of the machine hits both
    loop_times+=("$(seconds shell_loop)")
    judge_times+=("$(seconds judge_generated 1 "$COUNT")")
done
loop=$(printf '%s\n' "${loop_times[@]}" | median)
judge=$(printf '%s\n' "${judge_times[@]}" | median)
ratio=$(echo "$judge / $loop" | bc -l)
ok=1
# Sets `result` to PASS or FAIL for a bc condition; a failure clears ok.
check() {
    if [ "$(echo "$1" | bc -l)" = 1 ]; then result=PASS; else result=FAIL ok=0; fi
}
check "$ratio <= 1.3"
printf '  shell loop        %8.3f s\n' "$loop"
printf '  factref-judge -j1 %8.3f s   ratio %.3f   target <= 1.3   %s\n' "$judge" "$ratio" "$result"

echo "speed-up of factref-judge over -j 1, $SCALE_COUNT generated instances, median of $REPS"
base=""
for jobs in 1 2 4 8; do
    if [ "$jobs" -gt "$nproc" ]; then
        echo "  -j $jobs: skipped, the machine has $nproc processors"
        continue
    fi
    times=()
    for _ in $(seq "$REPS"); do times+=("$(seconds judge_generated "$jobs" "$SCALE_COUNT")"); done
    t=$(printf '%s\n' "${times[@]}" | median)
    [ -z "$base" ] && base=$t
    speedup=$(echo "$base / $t" | bc -l)
    efficiency=$(echo "$speedup / $jobs" | bc -l)
    check "$efficiency >= 0.6"
    printf '  -j %d %8.3f s   speed-up %5.2f   %.2f of linear   target >= 0.6   %s\n' "$jobs" "$t" "$speedup" \
        "$efficiency" "$result"
done
[ "$ok" = 1 ]
