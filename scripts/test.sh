#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds everything and runs every test.
# The unit and integration tests run under ASan+UBSan and under TSan (scripts/test-sanitizers.sh),
# so the normal build leaves them out rather than compile them a third time; QUELLORA_SANITIZERS=0
# skips the sanitizer builds for a quick local run and runs those tests in the normal build instead.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
sanitizers="${QUELLORA_SANITIZERS:-1}"
bash "$root/scripts/install-deps.sh"
unit_tests=ON
[ "$sanitizers" = "0" ] || unit_tests=OFF
# No debug information: nothing in the run reads it, and it is a fifth of the compile time.
QUELLORA_BUILD_UNIT_TESTS="$unit_tests" bash "$root/scripts/build.sh" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG"
bash "$root/scripts/check-fresh-build.sh"
build="${QUELLORA_BUILD_DIR:-$root/build}"
if [ -f "$root/web/package.json" ] && grep -q '"test"' "$root/web/package.json"; then
  (cd "$root/web" && npm test --silent)
fi
(cd "$build" && ctest --output-on-failure -j "$(nproc)" --timeout 600)
if [ "$sanitizers" != "0" ]; then
  # The sanitizer builds build no host: the unit test that reads which libraries the host needs
  # checks this build's.
  QUELLORA_HOST="$build/quellora" bash "$root/scripts/test-sanitizers.sh"
fi
