#pragma once

// Direct convolution of framework images with a filter image, and the normalisation of a filter.
//
// Destination channel c is source channel c convolved with filter channel c, or with the only filter channel
// of a one-channel filter (a filter with fewer channels than the image uses its last channel for the rest):
//     out(x, y) = sum over taps (i, j) of f(i, j) src(x - (i - w / 2), y - (j - h / 2)),
// taps counted from the filter's corner, w x h the filter's size, so the filter is centred on the pixel;
// source samples outside the source count as 0. The Fourier road of ConvolutionHelper gives the same values
// away from the edges. All images of a call live on one device; the destination has no more channels than
// the source; float images of 1 to 4 channels.

#include "KRP/Image/Image.h"

namespace KRP::Convolution {

// Direct convolution after, when normalise is true, scaling each filter channel so that it sums to 1 (in
// place: the caller's filter changes; a channel that sums to 0 is left as it is).
void Convolve(KRP::Image::Image const& source, KRP::Image::Image const& filter, KRP::Image::Image const& destination,
              bool normalise);

// Direct convolution with one kernel launch over the whole destination.
void SimpleConvolve(KRP::Image::Image const& source, KRP::Image::Image const& filter,
                    KRP::Image::Image const& destination);

// Scales each channel of the image so that it sums to 1, in place; a channel whose sum is 0 stays.
void Normalise(KRP::Image::Image const& image);

} // namespace KRP::Convolution
