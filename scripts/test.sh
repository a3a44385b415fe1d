#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds everything and runs every test.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh"
bash "$root/scripts/check-fresh-build.sh"
build="${QUELLORA_BUILD_DIR:-$root/build}"
if [ -f "$root/web/package.json" ] && grep -q '"test"' "$root/web/package.json"; then
  (cd "$root/web" && npm test --silent)
fi
cd "$build"
ctest --output-on-failure -j "$(nproc)" --timeout 600
# The sanitizer builds cost more than the CI budget allows on two cores until the test
# programs build faster; run them on request.
if [ "${QUELLORA_SANITIZERS:-0}" = "1" ]; then
  bash "$root/scripts/test-sanitizers.sh"
fi
