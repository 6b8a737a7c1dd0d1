#!/usr/bin/env bash
# What the sandbox costs: factref-judge -j 1 with the sandbox on, running
# factref on the generated instances, against a plain shell loop running the
# same factref on the same inputs, under each accounting method this machine
# has (--accounting=cgroup where a writable cgroup is there, and sampling;
# and, for comparison, the judge with --sandbox=off).
#
#   bench/sandbox.sh [--reps=N] [--count=N] [--no-build]
#
#   --reps=N     timed repetitions of each measurement; the median counts (default 7)
#   --count=N    generated instances (default 300)
#   --no-build   use build/bench as it is
#
# Target: the sandboxed judge takes at most 1.2 times the shell loop under
# every method, the loop being
#   /bin/sh -c 'for f in DIR/*.in; do FACTREF <"$f" >/dev/null; done'
# (dash on Debian).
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

# The baseline is a plain sh loop (dash on Debian), not a function of this
# bash script: what a user would type, started like the judge, as its own process.
shell_loop() {
    /bin/sh -c 'for f in "$1"/*.in; do "$2" <"$f" >/dev/null; done' sh "$WORK/set" "$FACTREF"
}

# judge SANDBOX [ACCOUNTING]
judge() {
    local status=0
    "$JUDGE" --sandbox="$1" ${2:+--accounting="$2"} -j 1 --families=generated --count="$COUNT" -- "$FACTREF" \
        >"$WORK/report" || status=$?
    if [ "$status" != 0 ]; then
        echo "bench/sandbox.sh: factref-judge --sandbox=$1 ${2:+--accounting=$2 }ended with status $status" >&2
        cat "$WORK/report" >&2
        exit 2
    fi
}

# The methods: the cgroup when the judge finds one it can use, and sampling.
METHODS=(sampling)
if "$JUDGE" --sandbox=on --accounting=cgroup --families=examples -- "$FACTREF" >"$WORK/probe" 2>&1; then
    METHODS=("$(sed -n 's/^measured by //p' "$WORK/probe")" "${METHODS[@]}")
fi

"$JUDGE" --write="$WORK/set" --families=generated --count="$COUNT" >/dev/null
echo "factref-judge -j 1 against a /bin/sh loop, $COUNT generated instances, median of $REPS"
declare -A times
for _ in $(seq "$REPS"); do  # interleaved, so that the drift of the machine hits all alike
    times[loop]+=" $(seconds shell_loop)"
    for method in "${METHODS[@]}"; do
        choice=sampling
        [ "$method" != sampling ] && choice=cgroup
        times[$method]+=" $(seconds judge on "$choice")"
    done
    times[off]+=" $(seconds judge off)"
done
of() { printf '%s\n' ${times[$1]} | median; }
loop=$(of loop)
printf '  sh loop                             %8.3f s\n' "$loop"
passed=1
for method in "${METHODS[@]}"; do
    on=$(of "$method")
    ratio=$(echo "$on / $loop" | bc -l)
    result=FAIL
    if [ "$(echo "$ratio <= 1.2" | bc -l)" = 1 ]; then result=PASS; else passed=0; fi
    printf '  judge, --sandbox=on, %-13s  %8.3f s   ratio %.3f   target <= 1.2   %s\n' "$method" "$on" "$ratio" \
        "$result"
done
off=$(of off)
printf '  judge, --sandbox=off                %8.3f s   ratio %.3f\n' "$off" "$(echo "$off / $loop" | bc -l)"
[ "$passed" = 1 ]
