#pragma once

// Per-pixel formulas and row bodies of the mono, set and masking kernels. A mask or matte is a one-channel
// image; a mask pixel is "set" where its value is not 0 (NaN counts as set).

#include "krpPixelLoops.h"

#include <cmath>

namespace KRP::Common::Detail {

// The weighted sum of the source's channels, sum over c < sourceChannels of weight[c] x channel c. With
// normalise the sum is divided by the sum of those weights, when that is not 0 (so weights meant for three
// colour channels also give the grey value itself on a one-channel image).
struct MonoOp {
    float weight[4];
    bool normalise;
    int sourceChannels;
    void operator()(PixelValues const& a, PixelValues const&, float, PixelValues& out) const
    {
        float sum = 0.0f;
        float weights = 0.0f;
        for (int c = 0; c < sourceChannels; ++c) {
            sum += weight[c] * a.v[c];
            weights += weight[c];
        }
        out.v[0] = normalise && weights != 0.0f ? sum / weights : sum;
    }
};

// NaN and infinite samples become the value.
struct ReplaceInvalidValuesOp {
    float value;
    float operator()(int, float a, float, float) const { return std::isfinite(a) ? a : value; }
};

// Channel c becomes value[c].
struct SetOp {
    float value[4];
    float operator()(int c, float, float, float) const { return value[c]; }
};

// 1 where every channel of the source is finite, 0 where any is NaN or infinite.
struct DetectValidValuesOp {
    int sourceChannels;
    void operator()(PixelValues const& a, PixelValues const&, float, PixelValues& out) const
    {
        bool valid = true;
        for (int c = 0; c < sourceChannels; ++c) {
            valid = valid && std::isfinite(a.v[c]);
        }
        out.v[0] = valid ? 1.0f : 0.0f;
    }
};

// Channel c becomes value[c] where the mask selects the pixel, else keeps its value (a is the image itself).
// Without whereZero the mask selects where it is set; with it, where it is 0.
struct SetMaskedOp {
    float value[4];
    bool whereZero;
    float operator()(int c, float a, float, float m) const
    {
        bool const selected = whereZero == (m == 0.0f);
        return selected ? value[c] : a;
    }
};

// The image times the matte: every channel with allChannels, else every channel but channel 3 (alpha), which
// is copied.
struct MultiplyByMatteOp {
    bool allChannels;
    float operator()(int c, float a, float, float m) const { return (allChannels || c != 3) ? a * m : a; }
};

// Over [x0, x1) of row y of the result: the image where the mask selects the pixel, else 0. With whereSet the
// mask selects where it is set, otherwise where it is 0; outside the mask's bounds the mask reads 0.
void MaskRow(KernelImage const& image, KernelImage const& mask, KernelImage const& result, bool whereSet,
             int channels, int y, int x0, int x1, KernelPath path);

// Sets channels [0, channels) of [x0, x1) of row y to all-zero bits (0.0f, or 0 in an unsigned-int image).
void ZeroRow(KernelImage const& image, int channels, int y, int x0, int x1, KernelPath path);

} // namespace KRP::Common::Detail
