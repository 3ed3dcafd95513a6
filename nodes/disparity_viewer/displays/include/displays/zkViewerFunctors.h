#pragma once

#include <imaging/zkFunctors.h>

#include <algorithm>

// The per-pixel operations of the disparity viewer's displays.
namespace Zelkor::PixelFunctor {

// out := k colour + (1 - k) out on all four channels, with the key k clamped to [0, 1] (NaN counts as
// 0), so coverage that overlapping strokes pushed above 1 never takes a value outside the two.
struct KeyMixColour {
    ZkPixRGBAF colour;

    void operator()(const ZkPixF& key, ZkPixRGBAF& out) const
    {
        const float k = key[0] > 0.0f ? std::min(1.0f, key[0]) : 0.0f;
        out = colour * k + out * (1.0f - k);
    }
};

// Tints parallax violations: below the negative limit red, green and blue move towards the negative
// colour by its alpha, above the positive limit towards the positive colour (alpha stays the output's);
// anywhere else (a NaN parallax included) the source is copied. Limits are strict.
struct FlagParallax {
    float negativeLimit = 0.0f;
    float positiveLimit = 0.0f;
    float negativeColour[4] = {};
    float positiveColour[4] = {};

    void operator()(const ZkPixRGBAF& source, const ZkPixF& parallax, ZkPixRGBAF& out) const
    {
        const float x = parallax[0];
        const float* colour = x < negativeLimit ? negativeColour : x > positiveLimit ? positiveColour : nullptr;
        if (!colour) {
            out = source;
            return;
        }
        for (int c = 0; c < 3; ++c)
            out[c] = source[c] + (colour[c] - source[c]) * colour[3];
    }
};

} // namespace Zelkor::PixelFunctor
