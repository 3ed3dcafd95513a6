#!/usr/bin/env bash
# Configures the project (release) in ./build and builds it; arguments go to the build step
# (e.g. --target tembra).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BINOQ_BUILD_DIR:-$root/build}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)" "$@"
