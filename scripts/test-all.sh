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

echo "=== fuzz (${fuzz_seconds} s per target)"
tests/fuzz/run.sh "$fuzz_seconds"

echo "=== all checks passed"
