#!/usr/bin/env bash
# Whole-process timings of factref against its peers, side by side in one run,
# and the peak resident set of every factref run. See bench/README.md.
#
#   bench/run.sh [--quick] [--runs=N] [--bulk-runs=N] [--big-runs=N]
#                [--gen-runs=N] [--big-seed=N] [--timer=hyperfine|exec]
#                [--no-build] [--keep]
#
#   --quick         skip the timed runs of the slow plain references (cases c
#                   and d); outputs are still compared, against the same walk
#                   over primes only (same output, ten times sooner)
#   --runs=N        interleaved rounds of the small cases (a), default 101
#   --bulk-runs=N   timed runs of each bulk file (b), default 3
#   --big-runs=N    timed runs of the plain walk in case c, default 3
#                   (factref -big gets 21)
#   --gen-runs=N    timed runs of the plain generator in case d, default 1
#                   (factref -generate -big gets 11)
#   --big-seed=N    seed of case d, default 6 (see README.md)
#   --timer=T       how case b is timed: hyperfine (default when installed)
#                   or exec (bench/exec_timer.cpp)
#   --no-build      use build/bench as it is
#   --keep          keep the folder with the inputs and outputs
#
# Exit status: 0 when every target is met and every output is as expected,
# 1 otherwise, 2 on a usage or set-up error.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=$ROOT/build/bench

QUICK=0 RUNS=101 BULK_RUNS=3 BIG_RUNS=3 GEN_RUNS=1 BIG_SEED=6 TIMER="" BUILD_IT=1 KEEP=0
for arg in "$@"; do
    case $arg in
    --quick) QUICK=1 ;;
    --runs=*) RUNS=${arg#*=} ;;
    --bulk-runs=*) BULK_RUNS=${arg#*=} ;;
    --big-runs=*) BIG_RUNS=${arg#*=} ;;
    --gen-runs=*) GEN_RUNS=${arg#*=} ;;
    --big-seed=*) BIG_SEED=${arg#*=} ;;
    --timer=hyperfine | --timer=exec) TIMER=${arg#*=} ;;
    --no-build) BUILD_IT=0 ;;
    --keep) KEEP=1 ;;
    -h | --help) awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$0"; exit 0 ;;
    *) echo "run.sh: unknown argument '$arg' (try --help)" >&2; exit 2 ;;
    esac
done
for n in "$RUNS" "$BULK_RUNS" "$BIG_RUNS" "$GEN_RUNS" "$BIG_SEED"; do
    [[ $n =~ ^[0-9]+$ ]] || { echo "run.sh: '$n' is not a number" >&2; exit 2; }
done
for n in "$RUNS" "$BULK_RUNS" "$BIG_RUNS" "$GEN_RUNS"; do
    ((n >= 1 && n <= 1000)) || { echo "run.sh: run counts go from 1 to 1000" >&2; exit 2; }
done

say() { printf '%s\n' "$*" >&2; }

# ---- build -------------------------------------------------------------------
if ((BUILD_IT)); then
    say "building the bench preset (build/bench) ..."
    log=$(mktemp)
    if ! { cd "$ROOT" && { [[ -f $BUILD/CMakeCache.txt ]] || cmake --preset bench; } &&
        cmake --build --preset bench -j "$(nproc 2>/dev/null || echo 2)"; } >"$log" 2>&1; then
        cat "$log" >&2
        rm -f "$log"
        say "run.sh: the build failed"
        exit 2
    fi
    rm -f "$log"
fi
FACTREF=$BUILD/factref
BIN=$BUILD/bench
EXEC=$BIN/factref_bench_exec
for tool in "$FACTREF" "$EXEC" "$BIN/factref_bench_inputs" "$BIN/factref_reference_big" "$BIN/factref_reference_generate_big"; do
    [[ -x $tool ]] || { say "run.sh: $tool is missing; build the bench preset (cmake --preset bench && cmake --build --preset bench)"; exit 2; }
done
FACTOR=$(command -v factor || true)
[[ -n $FACTOR ]] || { say "run.sh: GNU coreutils factor is missing"; exit 2; }

# hyperfine times the bulk cases; it is a Debian package.
if [[ -z $TIMER ]]; then
    if ! command -v hyperfine >/dev/null && [[ $(id -u) == 0 ]] && command -v apt-get >/dev/null; then
        say "installing hyperfine ..."
        apt-get install -y hyperfine >/dev/null 2>&1 || say "run.sh: could not install hyperfine; using exec_timer"
    fi
    if command -v hyperfine >/dev/null; then TIMER=hyperfine; else TIMER="exec"; fi
fi
if [[ $TIMER == hyperfine ]] && ! command -v hyperfine >/dev/null; then
    say "run.sh: hyperfine is not installed"
    exit 2
fi

T=$(mktemp -d "${TMPDIR:-/tmp}/factref-bench.XXXXXX")
if ((KEEP)); then say "inputs and outputs stay in $T"; else trap 'rm -rf "$T"' EXIT; fi

# ---- helpers -----------------------------------------------------------------
# exec_run OUTFILE ERRFILE STDIN RUNS WARMUP PROGRAM ARGS... : sets R_MEDIAN, R_RSS, R_STATUS
exec_run() {
    local out=$1 err=$2 in=$3 runs=$4 warmup=$5 line
    shift 5
    line=$("$EXEC" --runs "$runs" --warmup "$warmup" --stdin "$in" --stdout "$out" --stderr "$err" -- "$@")
    R_MEDIAN=$(field median_s "$line")
    R_RSS=$(field max_rss_kb "$line")
    R_STATUS=$(field status "$line")
}

# field NAME LINE: a value of an exec_timer line
field() { sed -n "s/.*$1=\([^ ]*\).*/\1/p" <<<"$2"; }

fmt_time() {
    awk -v s="$1" 'BEGIN { if (s == "" || s == "nan" || s == "-") print "-"; else if (s < 0.001) printf "%.0f us\n", s * 1e6; else if (s < 1) printf "%.2f ms\n", s * 1e3; else printf "%.2f s\n", s }'
}

ROWS=()
FAILED=0
MAX_RSS=0
RSS_LIST=""
note_rss() { # NAME KB
    RSS_LIST+="$1=$2 KB  "
    ((${2:-0} > MAX_RSS)) && MAX_RSS=$2
    return 0
}
# row CASE FACTREF_S PEER_S MODE TARGET OUTPUT: MODE le (factref/peer <= target) or ge (peer/factref >= target)
row() {
    local name=$1 mine=$2 peer=$3 mode=$4 target=$5 output=$6 ratio result
    [[ -n $mine ]] || mine=-
    [[ -n $peer ]] || peer=-
    if [[ $peer == - || $mine == - ]]; then
        ratio=- result=-
        [[ $mode == le ]] && target="<= $target" || target=">= ${target}x"
    elif [[ $mode == le ]]; then
        ratio=$(awk -v a="$mine" -v b="$peer" 'BEGIN { printf "%.3f", a / b }')
        result=$(awk -v r="$ratio" -v t="$target" 'BEGIN { print (r <= t ? "PASS" : "FAIL") }')
        target="<= $target"
    else
        ratio=$(awk -v a="$mine" -v b="$peer" 'BEGIN { printf "%.0fx", b / a }')
        result=$(awk -v r="${ratio%x}" -v t="$target" 'BEGIN { print (r >= t ? "PASS" : "FAIL") }')
        target=">= ${target}x"
    fi
    [[ $result == FAIL ]] && FAILED=1
    [[ $output == same || $output == ok || $output == - ]] || FAILED=1
    ROWS+=("$(printf '%-44s %10s %10s %8s %9s %6s  %s' "$name" "$(fmt_time "$mine")" "$(fmt_time "$peer")" "$ratio" "$target" "$result" "$output")")
}
same_files() { cmp -s "$1" "$2" && echo same || echo DIFFERENT; }

# ---- inputs ------------------------------------------------------------------
say "making the inputs in $T ..."
"$BIN/factref_bench_inputs" make "$T"

# The longest kind of 64-bit instance, 15 numbers: the first seed from 1 up
# whose instance has 15 numbers.
INSTANCE_SEED=""
for s in $(seq 1 5000); do
    "$FACTREF" -generate -seed="$s" >"$T/instance.in" 2>/dev/null || continue
    if [[ $(wc -l <"$T/instance.in") == 16 ]]; then INSTANCE_SEED=$s; break; fi
done
[[ -n $INSTANCE_SEED ]] || { say "run.sh: found no seed with a 15-number instance"; exit 1; }
head -n -1 "$T/instance.in" >"$T/instance.numbers"

# Expected factref output of the 64-bit inputs, derived from GNU factor.
expected_from_factor() { # NAME
    "$FACTOR" <"$T/$1.numbers" >"$T/$1.factor"
    "$BIN/factref_bench_inputs" expect <"$T/$1.factor" >"$T/$1.expected"
}

# ---- a: typical runs against factref -h --------------------------------------
say "a: typical runs against factref -h ($RUNS interleaved rounds) ..."
expected_from_factor instance
mapfile -t A_LINES < <("$EXEC" --runs "$RUNS" --warmup 5 \
    --stderr "$T/help.err" -- "$FACTREF" -h --- \
    --stdin "$T/instance.in" --stdout "$T/instance.out" -- "$FACTREF" --- \
    --stdout "$T/gen.out" -- "$FACTREF" -generate -seed="$INSTANCE_SEED")
A_OK=1
for l in "${A_LINES[@]}"; do [[ $(field status "$l") == 0 ]] || A_OK=0; done
((${#A_LINES[@]} == 3)) || { say "run.sh: exec_timer failed"; exit 1; }
H=$(field median_s "${A_LINES[0]}")
out_help=ok
[[ $(head -n 1 "$T/help.err") == 'Generator and reference solution of the HW02' ]] || out_help=BAD-HELP
out_solve=$(same_files "$T/instance.out" "$T/instance.expected")
[[ $out_help == ok ]] || out_solve="$out_solve,$out_help"
# Every number of a generated instance factors completely: no factor line
# ends in a remainder (a last term of 7 or more digits).
awk 'NR % 2 == 0 { t = $NF; sub(/\^.*/, "", t); if (length(t) > 6) bad = 1 } END { exit bad }' "$T/instance.out" ||
    out_solve="$out_solve,NOT-COMPLETE"
out_gen=$(same_files "$T/gen.out" "$T/instance.in")
[[ $out_gen == same ]] && out_gen=ok
((A_OK)) || { out_solve="$out_solve,STATUS"; out_gen="$out_gen,STATUS"; }
note_rss "-h" "$(field max_rss_kb "${A_LINES[0]}")"
note_rss "solve" "$(field max_rss_kb "${A_LINES[1]}")"
note_rss "generate" "$(field max_rss_kb "${A_LINES[2]}")"
row "a1 solve a 15-number instance vs factref -h" "$(field median_s "${A_LINES[1]}")" "$H" le 1.5 "$out_solve"
row "a2 -generate -seed=$INSTANCE_SEED vs factref -h" "$(field median_s "${A_LINES[2]}")" "$H" le 1.5 "$out_gen"

# ---- b: bulk 64-bit input against GNU factor ---------------------------------
say "b: bulk files against GNU factor ($BULK_RUNS runs each, timer: $TIMER) ..."
bulk() { # NAME LABEL TARGET
    local name=$1 label=$2 target=$3 mine peer output
    expected_from_factor "$name"
    exec_run "$T/$name.out" "$T/$name.err" "$T/$name.in" 1 0 "$FACTREF"
    note_rss "$name" "$R_RSS"
    output=$(same_files "$T/$name.out" "$T/$name.expected")
    [[ $R_STATUS == 0 && ! -s $T/$name.err ]] || output="$output,STATUS"
    if [[ $TIMER == hyperfine ]]; then
        hyperfine --style none --ignore-failure --runs "$BULK_RUNS" --export-csv "$T/$name.csv" \
            -n factref "$(printf '%q < %q' "$FACTREF" "$T/$name.in")" \
            -n factor "$(printf '%q < %q' "$FACTOR" "$T/$name.numbers")" >"$T/$name.hyperfine" 2>&1 ||
            { cat "$T/$name.hyperfine" >&2; exit 1; }
        mine=$(awk -F, '$1 == "factref" { print $4 }' "$T/$name.csv")
        peer=$(awk -F, '$1 == "factor" { print $4 }' "$T/$name.csv")
    else
        local lines
        mapfile -t lines < <("$EXEC" --runs "$BULK_RUNS" --stdin "$T/$name.in" -- "$FACTREF" --- \
            --stdin "$T/$name.numbers" -- "$FACTOR")
        mine=$(field median_s "${lines[0]}")
        peer=$(field median_s "${lines[1]}")
    fi
    row "$label" "$mine" "$peer" le "$target" "$output"
}
bulk uniform "b1 200,000 uniform 2..2^63-1 vs factor" 0.3
bulk primes "b2 20,000 primes in [2^62,2^63) vs factor" 0.1
bulk semiprimes "b3 5,000 p*q, p~2^30, q~2^31 vs factor" 0.1

# ---- c: factref -big against the plain walk ------------------------------------
say "c: factref -big on five 100-digit numbers against the plain walk ..."
FR_RUNS=21
exec_run "$T/big.out" "$T/big.err" "$T/big.in" "$FR_RUNS" 1 "$FACTREF" -big
mine=$R_MEDIAN
note_rss "-big" "$R_RSS"
big_status=$R_STATUS
if ((QUICK)); then
    exec_run "$T/big.ref.out" /dev/null "$T/big.in" 1 0 "$BIN/factref_reference_big" --primes-only
    peer=- label="c  -big, 5 x 100 digits (quick: not timed)"
else
    exec_run "$T/big.ref.out" /dev/null "$T/big.in" "$BIG_RUNS" 0 "$BIN/factref_reference_big"
    peer=$R_MEDIAN label="c  -big, 5 x 100 digits vs plain walk"
fi
output=$(same_files "$T/big.out" "$T/big.ref.out")
[[ $big_status == 0 && ! -s $T/big.err ]] || output="$output,STATUS"
row "$label" "$mine" "$peer" ge 300 "$output"

# ---- d: factref -generate -big against the plain generator ---------------------
say "d: factref -generate -big -seed=$BIG_SEED against the plain generator ..."
exec_run "$T/gbig.out" "$T/gbig.err" /dev/null 11 1 "$FACTREF" -generate -big -seed="$BIG_SEED"
mine=$R_MEDIAN
note_rss "-generate -big" "$R_RSS"
gen_status=$R_STATUS
if ((QUICK)); then
    exec_run "$T/gbig.ref.out" "$T/gbig.ref.err" /dev/null 1 0 "$BIN/factref_reference_generate_big" --primes-only "$BIG_SEED"
    peer=- label="d  -generate -big -seed=$BIG_SEED (quick: not timed)"
else
    say "   (the plain generator takes tens of seconds per run)"
    exec_run "$T/gbig.ref.out" "$T/gbig.ref.err" /dev/null "$GEN_RUNS" 0 "$BIN/factref_reference_generate_big" "$BIG_SEED"
    peer=$R_MEDIAN label="d  -generate -big -seed=$BIG_SEED vs plain generator"
fi
output=$(same_files "$T/gbig.out" "$T/gbig.ref.out")
[[ $(same_files "$T/gbig.err" "$T/gbig.ref.err") == same ]] || output="$output,STDERR-DIFFERENT"
[[ $gen_status == 0 ]] || output="$output,STATUS"
row "$label" "$mine" "$peer" ge 100 "$output"

# ---- report ------------------------------------------------------------------
rss_result=$(((MAX_RSS <= 4096) ? 1 : 0))
((rss_result)) || FAILED=1
cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo 2>/dev/null | head -n 1)
echo
echo "factref benchmark, $(date -u '+%Y-%m-%d %H:%M UTC'), $(cd "$ROOT" && git describe --always --dirty 2>/dev/null || echo 'no git')"
echo "machine: ${cpu:-unknown CPU}, $(nproc) cores, $(uname -sr); $("$FACTOR" --version | head -n 1)"
echo "timers: a, c, d exec_timer (fork/exec/wait4, no shell); b $TIMER$( [[ $TIMER == hyperfine ]] && printf ' %s' "$(hyperfine --version | cut -d' ' -f2)")"
echo "runs: a $RUNS interleaved rounds, b $BULK_RUNS, c factref $FR_RUNS / plain $( ((QUICK)) && echo - || echo "$BIG_RUNS"), d factref 11 / plain $( ((QUICK)) && echo - || echo "$GEN_RUNS"); times are medians of whole processes"
echo
printf '%-44s %10s %10s %8s %9s %6s  %s\n' "case" "factref" "peer" "ratio" "target" "result" "output"
printf '%s\n' "${ROWS[@]}"
printf '%-44s %10s %10s %8s %9s %6s  %s\n' "e  peak RSS, largest of every factref run" "$MAX_RSS KB" "" "" "<= 4096" "$( ((rss_result)) && echo PASS || echo FAIL)" ""
echo
echo "peak RSS per factref case: $RSS_LIST"
echo "ratio: factref/peer for a and b, peer/factref (times faster) for c and d."
echo "output: same = byte-identical to the expected output (a1, b: derived from GNU factor; c, d: the plain $( ((QUICK)) && echo 'walk over primes only' || echo 'walk over every j'));"
echo "        ok = -h wrote the help text (a1's peer) / same instance as the solver's input (a2)."
skipped=""
((QUICK)) && skipped=" (c and d not timed: --quick)"
if ((FAILED)); then echo "result: some targets or checks FAIL$skipped"; exit 1; fi
echo "result: every target met, every output as expected$skipped"
