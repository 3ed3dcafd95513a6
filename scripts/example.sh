#!/usr/bin/env bash
# Sets up the machine, builds the host and the plug-ins, makes the example stereo pair
# and renders the example script into ./out.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" --target tembra make_example_pair plugins
build=${BINOQ_BUILD_DIR:-$root/build}
cd "$root"
mkdir -p out
"$build/bin/make_example_pair" --width 960 --height 540 --frames 1-3 out/example
"$build/bin/tembra" render examples/example.json
# The occlusion masks as grey PNG images to look at (white: hidden in the other view).
for mask in out/render/example_occlusion_*.exr; do
  oiiotool "$mask" --ch "R=mask_occlusion.alpha,G=mask_occlusion.alpha,B=mask_occlusion.alpha" \
    -o "${mask%.exr}.png"
done
echo "Results are in $root/out/"
