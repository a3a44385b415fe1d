#!/usr/bin/env bash
# Builds the unit and integration tests with AddressSanitizer + UndefinedBehaviorSanitizer
# (build-asan/) and with ThreadSanitizer (build-tsan/) and runs them. Each build holds only the
# test programs and their helper processes; the end-to-end and page tests are not run here.
# Usage: scripts/test-sanitizers.sh [asan] [tsan]   (both when none is named)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(asan tsan)
jobs="$(nproc)"
for preset in "${presets[@]}"; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  # The tests mostly wait on child processes and stand-in services, so twice as many as there
  # are cores keep the cores busy.
  ctest --preset "$preset" -j "$((2 * jobs))"
done
