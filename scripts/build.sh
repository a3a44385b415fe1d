#!/usr/bin/env bash
# Configures and builds into build/ (or $QUELLORA_BUILD_DIR); any arguments go to the configure step.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${QUELLORA_BUILD_DIR:-$root/build}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${CMAKE_BUILD_TYPE:-RelWithDebInfo}" \
  -DQUELLORA_BUILD_UNIT_TESTS="${QUELLORA_BUILD_UNIT_TESTS:-ON}" "$@" >/dev/null
cmake --build "$build" -j "$(nproc)"
