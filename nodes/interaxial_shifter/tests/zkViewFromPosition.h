#pragma once

// The example stereo pair's scene (Tembra/ExamplePair.h) at frame 1 seen by a camera at position p between
// the left camera (0) and the right camera (1): a layer of disparity d lies p d pixels further left than in
// the left view, and each pixel shows the nearest layer whose shape holds its centre. The truth of a pixel is
// read from a source view that shows the same point; pixels within 3 pixels of another layer, and points
// that neither view shows, have none.

#include "Tembra/ExamplePair.h"

#include <functional>

namespace ShifterTesting {

// Mean absolute colour error of a picture (sample(x, y, c), c = 0, 1, 2) of the pair's format against the view
// from position p, over the pixels with a truth. Samples that are not numbers are counted into invalid (when
// given) and left out.
double MeanErrorAt(Tembra::Examples::StereoImages const& pair, std::function<float(int, int, int)> const& sample,
                   double p, int* invalid = nullptr);

} // namespace ShifterTesting
