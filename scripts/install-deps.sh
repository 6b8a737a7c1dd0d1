#!/usr/bin/env bash
# Installs the Debian packages that the builds and tests need and that a
# fresh machine may lack. Does nothing when all are present.
set -euo pipefail

packages=(cmake make g++ clang libgtest-dev googletest libbenchmark-dev
          libc++-dev libc++abi-dev libclang-rt-14-dev file groff-base
          clang-format git python3-yaml libxml2-utils chromium-headless-shell libseccomp-dev)
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
