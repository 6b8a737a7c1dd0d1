#!/usr/bin/env bash
# Grades the demo class (examples/class) as README.md shows and takes the
# screenshot docs/class-report.png of its page with the headless browser the
# tests use. Needs a build: scripts/class-report.sh [BUILD_DIR] (default build/dev).
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/dev}"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
browser="$(command -v chromium-headless-shell || command -v chromium)"
set +e
"$build/factref-judge" --grade=examples/class --count=20 --report=html:"$out/class.html"
status=$?
set -e
[ "$status" -le 1 ] || exit "$status"
"$browser" --headless --no-sandbox --disable-gpu --no-first-run --user-data-dir="$out/profile" \
  --host-resolver-rules='MAP * ~NOTFOUND' --proxy-server=127.0.0.1:9 --hide-scrollbars \
  --window-size=1280,1000 --screenshot="$PWD/docs/class-report.png" "file://$out/class.html" 2>/dev/null
echo "wrote docs/class-report.png"
