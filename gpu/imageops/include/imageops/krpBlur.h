#pragma once

// Blurs of framework images: separable filters run as two kernel passes (along x from the source into a
// scratch image, then along y from the scratch image into the destination), and normalised Gaussian filter
// images.
//
// Every operation runs on the device of its first image; the images of one call must be float images of one
// channel count (1 to 4) on that device. The source may be the destination (the passes go through the
// scratch image), but the scratch image must not share pixels with either: that raises
// Zelkor::Base::Assert before anything is launched. Edges: samples beyond the source replicate its edge
// pixels (the managed-boundaries blur instead renormalises the filter over the source's pixels).
//
// Radii: sigma is used as |sigma|; a Gaussian radius is used as |radius|; without a radius it is
// trunc(3 |sigma| + 0.5). A non-finite sigma, or a radius (given or derived) above kMaxBlurRadius, raises
// Zelkor::Base::Assert before anything is launched. Framework errors propagate unchanged.

#include "KRP/Image/Image.h"

namespace KRP::Common {

// The largest blur radius, in pixels.
inline constexpr int kMaxBlurRadius = 1 << 16;

// trunc(3 |sigma| + 0.5) in single precision: the Gaussian radius used when none is given. Raises
// Zelkor::Base::Assert for a non-finite sigma or a radius above kMaxBlurRadius.
int GaussianRadiusFromSigma(float sigma);

// Fills a one-channel image with a Gaussian of standard deviation |sigma| centred in its bounds (the value at
// each pixel centre, exp(-d^2 / (2 sigma^2))), then scales it to sum 1 when its sum is positive. With sigma 0
// the pixel whose centre is the image's centre is 1 and the others 0 (all 0 for an even size).
void MakeGaussianKernel(KRP::Image::Image const& image, float sigma);

// The separable binomial 3x3 blur (1/4, 1/2, 1/4 in each direction).
void GaussianBlur3x3(KRP::Image::Image const& source, KRP::Image::Image const& scratch,
                     KRP::Image::Image const& destination);
void GaussianBlur3x3(KRP::Image::Image const& source, KRP::Image::Image const& destination);

// The separable Gaussian of standard deviation |sigma| over |radius| pixels each way, normalised to sum 1.
// Without a scratch image, small radii into a destination apart from the source run as one launch that
// keeps the pass along x in cache (the same values as the two passes).
void GaussianBlur(KRP::Image::Image const& source, KRP::Image::Image const& scratch,
                  KRP::Image::Image const& destination, float sigma, int radius);
void GaussianBlur(KRP::Image::Image const& source, KRP::Image::Image const& scratch,
                  KRP::Image::Image const& destination, float sigma);
void GaussianBlur(KRP::Image::Image const& source, KRP::Image::Image const& destination, float sigma, int radius);
void GaussianBlur(KRP::Image::Image const& source, KRP::Image::Image const& destination, float sigma);

// The Gaussian weighted by a one-channel mask in both passes (normalised convolution): each output is
// sum(w m s) / sum(w m) over its taps, m limited below by 0 and 0 for NaN and outside the mask; where no tap
// has weight the pixel keeps its source value (after the first pass: its scratch value). The mask is read
// in both passes, so it must not share pixels with the scratch image or the destination
// (Zelkor::Base::Assert before anything is launched).
void MaskedGaussianBlur(KRP::Image::Image const& source, KRP::Image::Image const& scratch,
                        KRP::Image::Image const& destination, KRP::Image::Image const& mask, float sigma, int radius);
void MaskedGaussianBlur(KRP::Image::Image const& source, KRP::Image::Image const& scratch,
                        KRP::Image::Image const& destination, KRP::Image::Image const& mask, float sigma);

// The Gaussian with the filter renormalised over the image near its edges: the interior (farther than the
// radius from the destination's edges) is the plain Gaussian; strips of the radius's width along the edges
// use the border kernel, whose radius is trunc(3 |sigma| + 0.5). When twice the radius exceeds the
// destination's width (height), the strips are cut so that they do not overlap and the interior is empty:
// the border kernel then covers the whole row (column). Empty regions are not launched.
void GaussianBlurManagedBoundaries(KRP::Image::Image const& source, KRP::Image::Image const& scratch,
                                   KRP::Image::Image const& destination, float sigma, int radius);
void GaussianBlurManagedBoundaries(KRP::Image::Image const& source, KRP::Image::Image const& scratch,
                                   KRP::Image::Image const& destination, float sigma);
void GaussianBlurManagedBoundaries(KRP::Image::Image const& source, KRP::Image::Image const& destination, float sigma,
                                   int radius);
void GaussianBlurManagedBoundaries(KRP::Image::Image const& source, KRP::Image::Image const& destination,
                                   float sigma);

// The separable box mean over 2 radius + 1 pixels each way; a negative radius acts as 0 (a copy). Unless the
// destination is the source (in place), one launch in bands of rows, which slides running column sums down
// the rows and, at each row, along x over the row of their means while it is in the cache; a scratch image
// given is then not used, so the values are the same with or without one. In place, two launches through the scratch
// image (the allocating overload makes one): along x into it (up to radius 15 over the whole image, above it
// one line per row), then along y in bands of rows, each with its own running column sums; their values
// differ from the single launch's only by float rounding.
void BoxBlur(KRP::Image::Image const& source, KRP::Image::Image const& scratch, KRP::Image::Image const& destination,
             int radius);
void BoxBlur(KRP::Image::Image const& source, KRP::Image::Image const& destination, int radius);

} // namespace KRP::Common
