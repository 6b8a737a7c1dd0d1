#!/usr/bin/env bash
# Builds the libFuzzer targets (preset fuzz) and runs each for a bounded time
# from a copy of its seed corpus in tests/fuzz/corpus/<target>. New corpus
# entries and artifacts go to a temporary folder, never into the repository.
# Fails on any finding: a crash, a failed check, a leak, undefined behaviour,
# an input slower than the timeout, or too much memory.
#
#   tests/fuzz/run.sh [seconds per target]     (default 60)
set -euo pipefail

seconds="${1:-60}"
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [ "$seconds" -lt 1 ]; then
  echo "usage: $0 [seconds per target]" >&2
  exit 2
fi

cd "$(dirname "$0")/../.."
root="$PWD"

cmake --preset fuzz
cmake --build --preset fuzz --parallel "$(nproc)"

work="$(mktemp -d "${TMPDIR:-/tmp}/factref-fuzz.XXXXXX")"
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=1"

# target and the largest input it is given: a few kilobytes of numbers for the
# solvers (a 100-digit line costs solve_big about 0.3 ms), a string a little
# longer than 100 digits for the check, a few dozen values for the
# differential target.
targets=(
  "fuzz_solve_int64 2048"
  "fuzz_solve_big 1024"
  "fuzz_check_big 256"
  "fuzz_differential 256"
)

failed=0
for entry in "${targets[@]}"; do
  read -r target max_len <<<"$entry"
  binary="$root/build/fuzz/tests/fuzz/$target"
  corpus="$work/corpus/$target"
  mkdir -p "$corpus" "$work/artifacts"
  cp "$root/tests/fuzz/corpus/$target/"* "$corpus/"
  log="$work/$target.log"
  echo "== $target: ${seconds} s, inputs up to $max_len bytes"
  if "$binary" "$corpus" -max_total_time="$seconds" -max_len="$max_len" -timeout=10 -rss_limit_mb=2048 \
       -print_final_stats=1 -artifact_prefix="$work/artifacts/$target-" >"$log" 2>&1; then
    grep -E '^stat::number_of_executed_units|^Done ' "$log" || true
  else
    failed=1
    echo "!! $target found a problem; the end of its log ($log):"
    tail -n 60 "$log"
    ls -l "$work/artifacts" || true
  fi
done

if [ "$failed" -ne 0 ]; then
  echo "fuzzing found problems; corpus, logs and artifacts are kept in $work" >&2
  exit 1
fi
rm -rf "$work"
echo "fuzzing: no finding in ${#targets[@]} targets"
