#!/usr/bin/env bash
# Builds the libFuzzer targets (preset fuzz) and runs each from its committed
# seed corpus tests/fuzz/corpus/<target>, which is only read: new corpus
# entries, logs and artifacts go to a temporary folder. Fails on any finding:
# a crash, a failed check, a leak, undefined behaviour, an input slower than
# the timeout, or too much memory.
#
#   tests/fuzz/run.sh --fixed      what CI runs (scripts/test-all.sh): every
#                                  target with three fixed seeds and a fixed
#                                  number of runs each, all at once; about a
#                                  minute and a half on 15 cores, and the
#                                  same inputs on every run
#   tests/fuzz/run.sh [SECONDS]    long random runs by hand: every target in
#                                  turn for SECONDS (default 60), seeded by
#                                  libFuzzer from the clock
#
# Every test build also replays the committed corpora, as the ctest tests
# fuzz.<target> (tests/fuzz/CMakeLists.txt).
set -euo pipefail

mode=random
seconds=60
case "${1:-}" in
  --fixed) mode=fixed ;;
  "") ;;
  *)
    seconds="$1"
    if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [ "$seconds" -lt 1 ]; then
      echo "usage: $0 --fixed | $0 [seconds per target]" >&2
      exit 2
    fi
    ;;
esac

cd "$(dirname "$0")/../.."
root="$PWD"

cmake --preset fuzz
cmake --build --preset fuzz --parallel "$(getconf _NPROCESSORS_ONLN 2>/dev/null || echo 2)"

work="$(mktemp -d "${TMPDIR:-/tmp}/factref-fuzz.XXXXXX")"
mkdir -p "$work/artifacts"
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=1"

# target, the largest input it is given, and its runs per seed in the fixed
# mode. The inputs: a few kilobytes of numbers for the solvers (a 100-digit
# line costs solve_big about 0.3 ms), a string a little longer than 100
# digits for the check, a few dozen values for the differential target. The
# runs make each target take about the same time.
targets=(
  "fuzz_solve_int64 2048 280000"
  "fuzz_solve_big 1024 80000"
  "fuzz_check_big 256 35000"
  "fuzz_differential 256 28000"
)
fixed_seeds=(1 2 3)

# fuzz NAME TARGET MAX_LEN OPTION...: one libFuzzer run with its log in
# $work/NAME.log; new inputs go to $work/new/NAME.
fuzz() {
  local name="$1" target="$2" max_len="$3"
  shift 3
  mkdir -p "$work/new/$name"
  "$root/build/fuzz/tests/fuzz/$target" "$work/new/$name" "$root/tests/fuzz/corpus/$target" \
    -max_len="$max_len" -timeout=10 -rss_limit_mb=2048 -reload=0 -print_final_stats=1 \
    -artifact_prefix="$work/artifacts/$name-" "$@" >"$work/$name.log" 2>&1
}

report_failure() {
  echo "!! $1 found a problem; the end of its log ($work/$1.log):"
  tail -n 60 "$work/$1.log"
  ls -l "$work/artifacts" || true
}

failed=0
names=()
if [ "$mode" = fixed ]; then
  pids=()
  for entry in "${targets[@]}"; do
    read -r target max_len runs <<<"$entry"
    for seed in "${fixed_seeds[@]}"; do
      name="$target-seed$seed"
      echo "== $name: $runs runs, inputs up to $max_len bytes"
      fuzz "$name" "$target" "$max_len" -seed="$seed" -runs="$runs" &
      pids+=("$!")
      names+=("$name")
    done
  done
  for i in "${!pids[@]}"; do
    if ! wait "${pids[$i]}"; then
      failed=1
      report_failure "${names[$i]}"
    fi
  done
else
  for entry in "${targets[@]}"; do
    read -r target max_len runs <<<"$entry"
    echo "== $target: ${seconds} s, inputs up to $max_len bytes"
    names+=("$target")
    if ! fuzz "$target" "$target" "$max_len" -max_total_time="$seconds"; then
      failed=1
      report_failure "$target"
    fi
  done
fi

if [ "$failed" -ne 0 ]; then
  echo "fuzzing found problems; new inputs, logs and artifacts are kept in $work" >&2
  exit 1
fi
for name in "${names[@]}"; do
  echo "$name: $(grep -E '^Done ' "$work/$name.log" || echo 'no summary')"
done
rm -rf "$work"
echo "fuzzing: no finding in ${#names[@]} runs"
