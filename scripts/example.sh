#!/usr/bin/env bash
# Sets up the machine, builds the host and the plug-ins, makes the example stereo pair
# and renders the example script into ./out; then computes the disparity of a real stereo
# pair with ground truth (OpenCV's aloe pair), scores it and turns it into depth.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" --target tembra make_example_pair score_disparity plugins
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

# Disparity of a real rectified stereo pair (package opencv-doc), against its ground truth.
data=/usr/share/doc/opencv-doc/examples/data
if [[ -f $data/aloeL.jpg && -f $data/aloeR.jpg && -f $data/aloeGT.png ]]; then
  mkdir -p out/aloe out/render
  oiiotool "$data/aloeL.jpg" -o out/aloe/aloe_left.png
  oiiotool "$data/aloeR.jpg" -o out/aloe/aloe_right.png
  cp out/aloe/aloe_left.png out/render/aloe_input_left.png
  echo "B_DisparityGenerator on the aloe pair (1282 x 1110)..."
  time "$build/bin/tembra" render examples/aloe.json
  "$build/bin/score_disparity" out/render/aloe_disparity_left.0001.exr "$data/aloeGT.png" out/render/aloe \
    | tee out/render/aloe_accuracy.txt
  echo "Pictures: out/render/aloe_input_left.png, aloe_disparity.png (found), aloe_truth.png (ground truth)"
  # The found disparity turned into inverse depth by B_DisparityToDepth through an assumed rig (35 mm
  # lens on the default film back, 16 cm between the cameras): 1 / depth in metres as grey levels,
  # white where there is no depth.
  echo "B_DisparityToDepth on the aloe disparity..."
  "$build/bin/tembra" render examples/aloe_depth.json
  oiiotool out/render/aloe_depth_left.0001.exr --ch "R=depth.Z,G=depth.Z,B=depth.Z" --clamp:min=0:max=1 \
    -d uint8 -o out/render/aloe_depth.png
  echo "Depth: out/render/aloe_depth.png (inverse depth of the left view)"
else
  echo "The real stereo pair is missing ($data/aloeL.jpg, aloeR.jpg, aloeGT.png from the package" \
       "opencv-doc, installed by scripts/setup.sh): its disparity is not computed." >&2
fi
echo "Results are in $root/out/"
