#!/usr/bin/env bash
# Builds factref in every configuration that CI checks and runs all tests:
# g++ and clang++ with warnings as errors (static binaries), clang++ with
# libc++ (the C++ library of macOS), address and undefined-behaviour
# sanitizers, and the fuzz targets for a bounded time.
#   scripts/test-all.sh [fuzz seconds per target, default 60]
set -euo pipefail
cd "$(dirname "$0")/.."
fuzz_seconds="${1:-60}"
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

echo "=== fuzz (${fuzz_seconds} s per target)"
tests/fuzz/run.sh "$fuzz_seconds"

echo "=== all checks passed"
