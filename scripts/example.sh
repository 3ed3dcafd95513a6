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

# Retiming: a six-frame sequence of the example scene (480 x 270, its layers moving) played at half speed,
# B_VectorGenerator's motion feeding B_Retimer; output frames 2 and 3 (source times 1.75 and 2.25) of the left
# view.
"$build/bin/make_example_pair" --width 480 --height 270 --frames 0-5 out/motion/example
echo "B_VectorGenerator and B_Retimer at half speed..."
time "$build/bin/tembra" render examples/retime.json --frames 2-3 --views left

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
  echo "B_DisparityViewer on the found disparity..."
  "$build/bin/tembra" render examples/aloe_viewer.json
  echo "Pictures: out/render/aloe_input_left.png, aloe_disparity.png (found), aloe_truth.png (ground truth);"
  echo "  the disparity as arrows, parallax chart and violations: aloe_vectors_left.0001.png,"
  echo "  aloe_histogram_left.0001.png, aloe_violation_left.0001.png (and _right)"

  # A known colour cast on the right view (gain and lift per channel), matched back to the left view by
  # B_ColourMatcher; then the interaxial distance halved by B_InteraxialShifter (new views at a quarter and
  # three quarters of the way), all on B_DisparityGenerator's disparity of the cast pair.
  cp out/aloe/aloe_left.png out/aloe/aloe_cast_left.png
  oiiotool "$data/aloeR.jpg" --mulc 1.15,0.9,1.05 --addc 0.03,-0.02,0.04 -o out/aloe/aloe_cast_right.png
  cp out/aloe/aloe_cast_right.png out/render/aloe_cast_right.png
  echo "B_ColourMatcher and B_InteraxialShifter on the aloe pair with a colour cast on its right view..."
  time "$build/bin/tembra" render examples/aloe_colour.json
  {
    echo "Right view against the true right view (aloeR.jpg), before and after colour matching:"
    oiiotool out/aloe/aloe_cast_right.png out/aloe/aloe_right.png --diff | grep -i "mean error" || true
    oiiotool out/render/aloe_matched_right.png out/aloe/aloe_right.png --diff | grep -i "mean error" || true
  } | tee out/render/aloe_colour_match.txt
  echo "Pictures: out/render/aloe_cast_right.png (cast), aloe_matched_right.png (matched)," \
       "aloe_shifted_left.png and aloe_shifted_right.png (interaxial distance halved)"

  # Focus matching: the left view blurred by a 9 x 9 Gaussian filter; then B_FocusMatcher brings it back to the
  # focus of the sharp right view along the disparity found between them, in both modes.
  oiiotool out/aloe/aloe_left.png --blur 9x9 -o out/aloe/aloe_blurred_left.png
  cp out/aloe/aloe_right.png out/aloe/aloe_blurred_right.png
  cp out/aloe/aloe_blurred_left.png out/render/aloe_blurred_left.png
  echo "B_FocusMatcher on the aloe pair with a blurred left view..."
  time "$build/bin/tembra" render examples/aloe_focus.json
  {
    echo "Mean difference from the sharp left view: blurred, Match Edges, Reconstruct Edges"
    for picture in aloe_blurred_left.png aloe_focus_matched_left.0001.png aloe_focus_reconstructed_left.0001.png; do
      oiiotool out/aloe/aloe_left.png "out/render/$picture" --diff 2>&1 | grep "Mean error" || true
    done
  } | tee out/render/aloe_focus.txt
  echo "Pictures: out/render/aloe_blurred_left.png (blurred), aloe_focus_matched_left.0001.png and" \
       "aloe_focus_reconstructed_left.0001.png (focus-matched)"

  # Vertical alignment: the right view turned by 0.4 degrees and moved by 3 px (a CornerPin2D in the
  # script). B_Solver matches the views and solves the pair (`tembra execute` saves its analysis into the
  # script), then B_VerticalAligner renders the pair aligned. In the red-cyan overlays of the two views,
  # vertical misalignment shows as colour fringes along horizontal edges.
  cp examples/aloe_align.json out/aloe/aloe_align.json
  echo "B_Solver and B_VerticalAligner on the aloe pair with a turned and shifted right view..."
  time "$build/bin/tembra" execute out/aloe/aloe_align.json Solver
  "$build/bin/tembra" render out/aloe/aloe_align.json
  for state in misaligned aligned; do
    oiiotool "out/render/aloe_${state}_left.0001.png" --ch "R,G=0,B=0" \
      "out/render/aloe_${state}_right.0001.png" --ch "R=0,G,B" --add -o "out/render/aloe_${state}_overlay.png"
  done
  echo "Pictures: out/render/aloe_misaligned_overlay.png and aloe_aligned_overlay.png (left in red, right in" \
       "cyan), aloe_aligned_left.0001.png and aloe_aligned_right.0001.png"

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
