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

echo "=== the arithmetic cores include no stream code"
core_files=(factor64/{prime_table,primality,trial_division,prime_data,uint128,montgomery}.hpp
            factor64/{prime_table,primality,factorize}.cpp
            bignum/{digit_buffer,big_value}.hpp bignum/{digits,big_value}.cpp)
if grep -nE '#include [<"](textio/|factor64/int64_text|bignum/big_text|[a-z]*stream|cstdio|stdio\.h)' \
    "${core_files[@]}"; then
  echo "an arithmetic core includes a stream header" >&2
  exit 1
fi

echo "=== workflow files"
/usr/bin/python3 - .github/workflows/*.yml <<'PYTHON'
import sys
import yaml

failed = False
for path in sys.argv[1:]:
    try:
        with open(path) as f:
            workflow = yaml.safe_load(f)
    except yaml.YAMLError as error:
        print(f"{path}: {error}")
        failed = True
        continue
    # YAML 1.1 reads the key "on" as the boolean true.
    keys = {"on" if key is True else key for key in workflow} if isinstance(workflow, dict) else set()
    missing = [key for key in ("name", "on", "jobs") if key not in keys]
    if missing or not isinstance(workflow["jobs"], dict) or not workflow["jobs"]:
        print(f"{path}: needs the top-level keys name, on and jobs (with at least one job)")
        failed = True
    else:
        print(f"{path}: jobs {', '.join(workflow['jobs'])}")
sys.exit(1 if failed else 0)
PYTHON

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
groff -ww -z -man docs/generate.1

echo "=== fuzz (fixed seeds and runs)"
tests/fuzz/run.sh --fixed

echo "=== all checks passed"
