#!/usr/bin/env bash
# Builds the page from a copy of the source tree that has no installed npm packages, with
# CMake's default generator: the build must install the packages itself and pass every command
# on unchanged whatever the generator. Only the page's targets are built, to keep CI short.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir "$work/src"
if git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  (cd "$root" && git ls-files -z --cached --others --exclude-standard |
    tar --null -T - -cf -) | tar -C "$work/src" -xf -
else
  tar -C "$root" --exclude='./build*' --exclude='./web/node_modules' --exclude='./web/dist' \
    -cf - . | tar -C "$work/src" -xf -
fi
if [ -e "$work/src/web/node_modules" ]; then
  echo "check-fresh-build: the copy must not carry web/node_modules" >&2
  exit 1
fi
cmake -S "$work/src" -B "$work/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$work/build" --target q_page_assets -j "$(nproc)"
echo "check-fresh-build: the page builds from a fresh tree with the default generator"
