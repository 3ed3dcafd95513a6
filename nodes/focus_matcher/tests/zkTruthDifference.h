#pragma once

// How far a view of the example pair is from the pair's true view, in the focus tests: measured over the
// pixels the other view shows, 3 pixels or more from any occlusion, disparity edge or the frame's edge, and
// over the occluded pixels.

#include "Tembra/ImageFile.h"

#include <functional>

namespace FocusTesting {

struct Difference {
    double interior = 0.0;  // mean absolute colour difference
    double occluded = 0.0;  // the same over the pixels the other view does not show
    double sharpness = 0.0; // root mean square of the colour gradients (x + 1 and y + 1 differences)
    int invalid = 0;        // colour samples that are not numbers, anywhere
};

// colour(x, y, c) gives channel c (0 red, 1 green, 2 blue) of the view at pixel (x, y) of the truth's box;
// disparity names the truth's horizontal disparity channel ("disparityR.x" on the left view, "disparityL.x"
// on the right).
Difference DifferenceFromTheTruth(Tembra::ImageBuffer const& truth, char const* disparity,
                                  std::function<float(int x, int y, int c)> const& colour);

// The true view's own sharpness over the same pixels.
double SharpnessOfTheTruth(Tembra::ImageBuffer const& truth, char const* disparity);

} // namespace FocusTesting
