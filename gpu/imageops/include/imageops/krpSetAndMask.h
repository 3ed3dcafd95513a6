#pragma once

// Clearing, filling, reducing to one channel and masking framework images: one launch of a precompiled
// kernel on the device of the first image argument, over the whole image and all channels unless stated.
//
// Images are float images of 1 to 4 channels (Zero also takes unsigned-int images); a mask or matte is a
// one-channel float image, and a mask pixel is "set" where its value is not 0 (NaN counts as set). Only
// pixels that every image of a call holds are written. The images these operations make are allocated on
// the device of their first image argument, planar, in buffer memory, and returned to the caller (released
// when the launch raises). Framework errors propagate unchanged.

#include "binoq/zkMatrixTypes.h"

#include "KRP/Image/Image.h"
#include "KRP/Math/Rect.h"

namespace KRP::Common {

// The one-channel destination = the weighted sum of the source's channels, sum over c of weights[c] x
// channel c (only the channels the source has). With normalise the sum is divided by the sum of those
// weights when that is not 0, so weights for three colour channels give the grey value of a one-channel
// source unchanged.
void Mono(KRP::Image::Image const& source, KRP::Image::Image const& destination, Zelkor::Vector4f const& weights,
          bool normalise);
// The same into a new one-channel image of the source's bounds and sample type.
KRP::Image::Image Mono(KRP::Image::Image const& source, Zelkor::Vector4f const& weights, bool normalise);

// Every channel of the pixels inside region (cut to the image's bounds) becomes 0; an empty region writes
// nothing. The one-argument form clears the whole image.
void Zero(KRP::Image::Image const& image, Zelkor::Math::Rect<int> const& region);
void Zero(KRP::Image::Image const& image);

// In place: NaN and infinite samples become value.
void ReplaceInvalidValues(KRP::Image::Image const& image, float value);
// Channel c becomes value[c]; the float form writes the value into every channel.
void Set(KRP::Image::Image const& image, Zelkor::Vector4f const& value);
void Set(KRP::Image::Image const& image, float value);
// The one-channel destination = 1 where every channel of the source is finite, 0 where any is NaN or
// infinite.
void DetectValidValues(KRP::Image::Image const& source, KRP::Image::Image const& destination);
// Channel c becomes value[c] where the mask is set (whereZero false) or where it is 0 (whereZero true);
// other pixels keep their values.
void SetMasked(KRP::Image::Image const& image, KRP::Image::Image const& mask, Zelkor::Vector4f const& value,
               bool whereZero);
void SetMasked(KRP::Image::Image const& image, KRP::Image::Image const& mask, float value, bool whereZero);
// destination = source x matte: every channel with allChannels, else every channel but channel 3 (alpha),
// which is copied. The destination may be the source.
void MultiplyByMatte(KRP::Image::Image const& source, KRP::Image::Image const& matte,
                     KRP::Image::Image const& destination, bool allChannels);
// A new image like image: image where the mask is set (whereSet true) or where it is 0 (whereSet false), 0
// elsewhere; outside the mask's bounds the mask reads 0. Neither input is written.
KRP::Image::Image Mask(KRP::Image::Image const& image, KRP::Image::Image const& mask, bool whereSet);

} // namespace KRP::Common
