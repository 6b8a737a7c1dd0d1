#!/usr/bin/env bash
# Installs the Debian packages that the builds and tests need and that a
# fresh machine may lack, and the npm tap-parser that a test reads the TAP
# report with (under build/npm, which git ignores; left out where there is
# no npm, and that test is skipped). Does nothing when all are present.
#   scripts/install-deps.sh           everything the tests need
#   scripts/install-deps.sh --build   only what the release build needs
set -euo pipefail
cd "$(dirname "$0")/.."

# The release build: factref needs only a C++20 compiler; factref-judge also
# libseccomp (its sandbox's system-call filter) and nlohmann-json.
build_packages=(cmake make g++ libseccomp-dev nlohmann-json3-dev)
case "${1:-}" in
  "") only_build=0 ;;
  --build) only_build=1 ;;
  *) echo "usage: $0 [--build]" >&2; exit 2 ;;
esac
packages=("${build_packages[@]}")
if [ "$only_build" = 0 ]; then
  packages+=(clang libgtest-dev googletest libbenchmark-dev
             libc++-dev libc++abi-dev libclang-rt-14-dev file groff-base
             clang-format git python3-yaml libxml2-utils chromium-headless-shell
             perl openjdk-17-jdk-headless)
  # Rust from the machine's own toolchain (rustup) when there is one, else Debian's.
  command -v rustc >/dev/null 2>&1 || packages+=(rustc)
fi
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
if [ ${#missing[@]} -ne 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
fi

[ "$only_build" = 1 ] && exit 0

tap_parser_version=18.3.4
if command -v npm >/dev/null &&
   ! grep -qs "\"version\": \"$tap_parser_version\"" build/npm/node_modules/tap-parser/package.json; then
  echo "Installing: tap-parser@$tap_parser_version (npm, into build/npm)"
  mkdir -p build/npm
  npm install --prefix build/npm --no-save --no-audit --no-fund --loglevel=error \
      "tap-parser@$tap_parser_version" >/dev/null ||
    echo "warning: npm could not install tap-parser; the test judge_tap_parser fails under CI" >&2
fi
