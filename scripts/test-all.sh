#!/usr/bin/env bash
# Builds factref in every configuration that CI checks and runs all tests:
# g++ and clang++ with warnings as errors (static binaries), clang++ with
# libc++ (the C++ library of macOS), address and undefined-behaviour
# sanitizers (each of these also replays the fuzz corpora), and the fuzz
# targets with fixed seeds and a fixed number of runs, so that a run passes
# or fails alike every time (tests/fuzz/run.sh --fixed, about a minute and a
# half). Long random fuzzing is tests/fuzz/run.sh SECONDS, by hand.
#   scripts/test-all.sh          (no arguments)
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "$#" -ne 0 ]; then
  echo "usage: $0 (no arguments; long random fuzzing is tests/fuzz/run.sh SECONDS)" >&2
  exit 2
fi
jobs="$(getconf _NPROCESSORS_ONLN 2>/dev/null || echo 2)"

scripts/install-deps.sh

echo "=== source format"
git ls-files '*.cpp' '*.hpp' | xargs clang-format --dry-run --Werror

for preset in ci-gcc ci-clang ci-libcxx ci-sanitize; do
  echo "=== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done

echo "=== what the binaries link"
file build/ci-gcc/factref
file build/ci-gcc/factref | grep -q 'statically linked'
ldd build/ci-libcxx/factref
ldd build/ci-libcxx/factref | grep -q 'libc++\.so'
! ldd build/ci-libcxx/factref | grep -q 'libstdc++'

echo "=== man page"
groff -ww -z -man docs/factref.1
groff -ww -z -man docs/factref-judge.1

echo "=== fuzz (fixed seeds and runs)"
tests/fuzz/run.sh --fixed

echo "=== all checks passed"
