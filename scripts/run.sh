#!/usr/bin/env bash
# Sets up the machine, builds the host and starts it with any arguments given.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh"
exec "${QUELLORA_BUILD_DIR:-$root/build}/quellora" "$@"
