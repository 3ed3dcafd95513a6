#!/usr/bin/env bash
# Configures and builds the project (release) in ./build.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BINOQ_BUILD_DIR:-$root/build}
jobs=$(nproc)
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
cmake --build "$build" -j "$jobs"
