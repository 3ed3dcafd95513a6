#pragma once

// Sobel edges of channel 0 of an image. The 3x3 Sobel operator, with the source's edge pixels repeated
// outward:
//     gx = (s(x+1, y-1) + 2 s(x+1, y) + s(x+1, y+1)) - (the same at x-1)
//     gy = (s(x-1, y+1) + 2 s(x, y+1) + s(x+1, y+1)) - (the same at y-1)     (y counts upward)
// A step of height 1 across the operator gives a gradient of 4. Neighbours holding NaN or an infinity give
// a gradient of 0 (no edge is made up from a sample that is not a number).
//
// Both are one launch on the source's device with code-generation flags 19 over the destination's bounds;
// the source is read at the destination's coordinates and must cover them. Source and destination hold float
// samples and do not share pixels; mismatched arguments raise Zelkor::Base::Assert.

#include "KRP/Image/Image.h"

namespace KRP::ColourMatcher {

// Destination channel 0 = gx, channel 1 (when it has one) = gy (krpSobelKernel).
void Sobel(KRP::Image::Image const& source, KRP::Image::Image const& destination);

// Destination channel 0 = scale x sqrt(gx^2 + gy^2), divided by 4 when normalised is true, so that a unit
// step reads 1 (krpSobelMagnitudeKernel). The colour matcher uses normalised false and scale 1.
void SobelMagnitude(KRP::Image::Image const& source, KRP::Image::Image const& destination, bool normalised,
                    float scale);

} // namespace KRP::ColourMatcher
