#pragma once

// The kernel krpImageWarper of the image warper: a backward warp along a two-channel vector field.
//
// Bound images: 0 source (1 to 4 float channels), 1 vectors (2 float channels), 2 output (the iteration
// image, the source's channel count). One bool parameter, "useLanczos".
//
// Output pixel (x, y) takes the source sampled at (x + u, y + v), (u, v) being the vectors at (x, y): pixel
// positions are pixel indices, so a whole-pixel vector copies a source pixel exactly. With Lanczos the sample
// is the Lanczos-windowed sinc interpolation of radius 3 (6 x 6 taps, weights renormalised to sum 1, so a
// flat image stays flat; it may overshoot at edges as every sinc filter does), otherwise bilinear. Taps that
// fall outside the source read its nearest edge pixel. Where the vectors do not cover the output pixel, or
// hold NaN or an infinity, every channel of the output pixel is 0.
//
// krpLatLongImageWarper: the same for a lat-long (equirectangular) image, with a second parameter "frame", two
// ints: the width and height of the full frame, whose columns start at 0. Sample columns wrap around the
// frame's width (its left and right edges meet); rows stop at the source's top and bottom edge pixels as
// above, and so do columns of a source narrower than the frame.

#include "KRP/Compute/ProgramSource.h"
#include "KRP/Kernel/ImageView.h"
#include "KRP/Math/Rect.h"

namespace KRP::Kernels {
extern KRP::Compute::ProgramSource const krpImageWarper_rpp;
extern KRP::Compute::ProgramSource const krpLatLongImageWarper_rpp;
} // namespace KRP::Kernels

namespace KRP::PictureBuilder::Detail {

inline constexpr char kImageWarperKernel[] = "krpImageWarper";
inline constexpr char kLatLongImageWarperKernel[] = "krpLatLongImageWarper";

// Writes the output pixels of band, channels 0 to channels - 1 (cut to the source's and output's counts).
// A frame width above 0 wraps the sample columns around it (the lat-long warp).
void WarpBand(KRP::Kernel::ImageView const& source, KRP::Kernel::ImageView const& vectors,
              KRP::Kernel::ImageView const& output, Zelkor::Math::Rect<int> const& band, int channels,
              bool lanczos, int frameWidth = 0);

// Registers krpImageWarper and krpLatLongImageWarper with the framework (once; later calls do nothing).
void RegisterWarpKernels();

} // namespace KRP::PictureBuilder::Detail
