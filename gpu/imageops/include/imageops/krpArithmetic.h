#pragma once

// Per-pixel arithmetic on framework images: one launch of a precompiled kernel on the device of the first
// image argument, over the destination's whole bounds and all channels unless stated.
//
// Images are float images of 1 to 4 channels on one device; the inputs and the destination have the same
// channel count (ComplexMultiply: two channels). Only pixels that every image of a call holds are written;
// the destination may be one of the inputs (in place). Framework errors (no kernel for the formats, a launch
// failure) propagate unchanged; the allocating overloads release the image they made when one is raised.

#include "binoq/zkMatrixTypes.h"

#include "KRP/Image/Image.h"
#include "KRP/Math/Rect.h"

namespace KRP::Common {

// destination = a + b, a - b, a x b per sample.
void Add(KRP::Image::Image const& a, KRP::Image::Image const& b, KRP::Image::Image const& destination);
void Subtract(KRP::Image::Image const& a, KRP::Image::Image const& b, KRP::Image::Image const& destination);
void Multiply(KRP::Image::Image const& a, KRP::Image::Image const& b, KRP::Image::Image const& destination);
// destination = a / b per sample; where b is 0 (either sign) the destination is 0, whatever a is.
void Divide(KRP::Image::Image const& a, KRP::Image::Image const& b, KRP::Image::Image const& destination);
// The smaller / larger sample; a NaN sample loses against a number (NaN only where both are NaN).
void Min(KRP::Image::Image const& a, KRP::Image::Image const& b, KRP::Image::Image const& destination);
// With a null region, over the destination's whole bounds; otherwise over that rectangle only (cut to the
// destination's bounds), the other pixels keeping their values. An empty rectangle writes nothing.
void Max(KRP::Image::Image const& a, KRP::Image::Image const& b, KRP::Image::Image const& destination,
         Zelkor::Math::Rect<int> const* region = nullptr);
// |a - b| per sample; the allocating form returns a new image like a.
void AbsoluteDifference(KRP::Image::Image const& a, KRP::Image::Image const& b, KRP::Image::Image const& destination);
KRP::Image::Image AbsoluteDifference(KRP::Image::Image const& a, KRP::Image::Image const& b);
// The complex product per pixel of two-channel images (channel 0 real, channel 1 imaginary).
void ComplexMultiply(KRP::Image::Image const& a, KRP::Image::Image const& b, KRP::Image::Image const& destination);

// destination = 1 - source per sample (for mattes and masks); the allocating form returns a new image like
// the source.
void Invert(KRP::Image::Image const& source, KRP::Image::Image const& destination);
KRP::Image::Image Invert(KRP::Image::Image const& source);
// destination += source per sample.
void Accumulate(KRP::Image::Image const& source, KRP::Image::Image const& destination);

// Channel c of the destination = channel c of the source + value[c], x value[c], or to the power value[c]
// (std::pow: a negative sample with a non-integral exponent gives NaN).
void ConstAdd(KRP::Image::Image const& source, KRP::Image::Image const& destination, Zelkor::Vector4f const& value);
void ConstMultiply(KRP::Image::Image const& source, KRP::Image::Image const& destination,
                   Zelkor::Vector4f const& value);
// Every channel by value.
void ConstMultiply(KRP::Image::Image const& source, KRP::Image::Image const& destination, float value);
// Channel 0 by value[0], channel 1 by value[1], channels 2 and 3 by 1.
void ConstMultiply(KRP::Image::Image const& source, KRP::Image::Image const& destination,
                   Zelkor::Vector2f const& value);
void ConstPow(KRP::Image::Image const& source, KRP::Image::Image const& destination, Zelkor::Vector4f const& value);
void ConstPow(KRP::Image::Image const& source, KRP::Image::Image const& destination, float value);

// Every sample limited to [low, high] (raised to low, then lowered to high: low above high gives high); NaN
// stays NaN.
void Clamp(KRP::Image::Image const& source, KRP::Image::Image const& destination, float low, float high);
// A soft limit of magnitudes at threshold, sign kept: magnitudes up to threshold - softness pass unchanged,
// larger ones approach the threshold along a tanh curve of width softness (which leaves the knee with slope 1).
// A softness of 0 or less is the hard limit; a threshold of 0 or less gives 0.
void SoftThreshold(KRP::Image::Image const& source, KRP::Image::Image const& destination, float threshold,
                   float softness);
// With binary true: 1 where the sample exceeds level, else 0 (NaN gives 0). With binary false: the sample
// where it exceeds level, else 0.
void Threshold(KRP::Image::Image const& source, KRP::Image::Image const& destination, float level, bool binary);
// In place, every channel: value x gain + lift with gain = c / e (1 when e is 0 of either sign) and
// lift = a - gain x b, so that the value b maps onto a and deviations from it scale by c / e.
void LuminanceCorrect(KRP::Image::Image const& image, float a, float b, float c, float e);

} // namespace KRP::Common
