#!/usr/bin/env bash
# What the sandbox costs: factref-judge -j 1 with the sandbox on, running
# factref on the generated instances, against a plain shell loop running the
# same factref on the same inputs (and, for comparison, the judge with
# --sandbox=off).
#
#   bench/sandbox.sh [--reps=N] [--count=N] [--no-build]
#
#   --reps=N     timed repetitions of each measurement; the median counts (default 7)
#   --count=N    generated instances (default 300)
#   --no-build   use build/bench as it is
#
# Target: the sandboxed judge takes at most 1.2 times the shell loop.
# Exit status: 0 when the target is met, 1 otherwise, 2 when the sandbox is
# not available here.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=$ROOT/build/bench
REPS=7 COUNT=300 BUILD_IT=1
for arg in "$@"; do
    case $arg in
    --reps=*) REPS=${arg#*=} ;;
    --count=*) COUNT=${arg#*=} ;;
    --no-build) BUILD_IT=0 ;;
    *) echo "bench/sandbox.sh: unknown argument $arg" >&2; exit 2 ;;
    esac
done

if [ "$BUILD_IT" = 1 ]; then
    (cd "$ROOT" && cmake --preset bench >/dev/null && cmake --build --preset bench -j 8 >/dev/null)
fi
FACTREF=$BUILD/factref
JUDGE=$BUILD/factref-judge
WORK=$(mktemp -d "${TMPDIR:-/tmp}/sandbox-bench.XXXXXX")
trap 'rm -rf "$WORK"' EXIT

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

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

judge() {
    local status=0
    "$JUDGE" --sandbox="$1" -j 1 --families=generated --count="$COUNT" -- "$FACTREF" >"$WORK/report" || status=$?
    if [ "$status" != 0 ]; then
        echo "bench/sandbox.sh: factref-judge --sandbox=$1 ended with status $status" >&2
        cat "$WORK/report" >&2
        exit 2
    fi
}

"$JUDGE" --write="$WORK/set" --families=generated --count="$COUNT" >/dev/null
echo "factref-judge -j 1 against a shell loop, $COUNT generated instances, median of $REPS"
loop_times=() on_times=() off_times=()
for _ in $(seq "$REPS"); do  # interleaved, so that the drift of the machine hits all alike
    loop_times+=("$(seconds shell_loop)")
    on_times+=("$(seconds judge on)")
    off_times+=("$(seconds judge off)")
done
loop=$(printf '%s\n' "${loop_times[@]}" | median)
on=$(printf '%s\n' "${on_times[@]}" | median)
off=$(printf '%s\n' "${off_times[@]}" | median)
ratio=$(echo "$on / $loop" | bc -l)
result=FAIL
[ "$(echo "$ratio <= 1.2" | bc -l)" = 1 ] && result=PASS
printf '  shell loop              %8.3f s\n' "$loop"
printf '  judge, --sandbox=on     %8.3f s   ratio %.3f   target <= 1.2   %s\n' "$on" "$ratio" "$result"
printf '  judge, --sandbox=off    %8.3f s   ratio %.3f\n' "$off" "$(echo "$off / $loop" | bc -l)"
[ "$result" = PASS ]
