#pragma once

// Following points through the aligner's warp coordinates in rendered images (end-to-end tests): the
// channels "vaSTMap.u" and "vaSTMap.v" give, per output pixel, the source position it samples divided by
// the format's width and height.

#include "Tembra/ImageFile.h"

#include <optional>

namespace VerticalAlignerTesting {

// A position in host pixel coordinates (y up, pixel centres at whole numbers + 0.5).
struct Point {
  double x = 0.0;
  double y = 0.0;
};

// Channel c of the image at p, bilinear between pixel centres; 0 outside the data window.
float Bilinear(const Tembra::ImageBuffer& image, int c, Point p);

// The output position whose warp coordinates lead to the source position s (Newton's method on the
// bilinearly read warp coordinates, which are divided by the format's width and height); none when it
// does not settle at least 2 pixels inside the format.
std::optional<Point> OutputOf(const Tembra::ImageBuffer& warp, Point s);

} // namespace VerticalAlignerTesting
