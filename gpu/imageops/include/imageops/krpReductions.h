#pragma once

// Per-channel statistics of framework images: one reduction kernel launch on the device of the image, read
// back as four floats, element c for channel c.
//
// Defined values: channels beyond the image's are 0; an image without pixels, or a mask whose weights sum to
// 0, gives 0 in every channel. NaN samples make a sum, mean, variance or deviation NaN; the minimum and
// maximum ignore NaN samples and give NaN for a channel whose samples are all NaN. Sums are accumulated in
// double precision. Framework errors propagate unchanged.

#include "binoq/zkMatrixTypes.h"

#include "KRP/Image/Image.h"

namespace KRP::Common {

Zelkor::Vector4f Sum(KRP::Image::Image const& image);
Zelkor::Vector4f MaxValue(KRP::Image::Image const& image);
Zelkor::Vector4f MinValue(KRP::Image::Image const& image);
Zelkor::Vector4f Mean(KRP::Image::Image const& image);
// The population variance, mean of (x - mean)^2, about the given per-channel mean.
Zelkor::Vector4f Variance(KRP::Image::Image const& image, Zelkor::Vector4f const& mean);
// The mean absolute deviation, mean of |x - mean|, about the given per-channel mean.
Zelkor::Vector4f AbsoluteDeviation(KRP::Image::Image const& image, Zelkor::Vector4f const& mean);

// The mean and variance of the image weighted by the mask: sum(w x) / sum(w), sum(w (x - mean)^2) / sum(w).
// The weight of image channel c is mask channel c (channel 0 for a mask of fewer channels) limited below by
// 0; NaN and pixels outside the mask's bounds weigh 0, and pixels of weight 0 do not take part.
Zelkor::Vector4f MaskedMean(KRP::Image::Image const& image, KRP::Image::Image const& mask);
Zelkor::Vector4f MaskedVariance(KRP::Image::Image const& image, KRP::Image::Image const& mask,
                                Zelkor::Vector4f const& mean);

} // namespace KRP::Common
