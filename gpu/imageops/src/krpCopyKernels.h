#pragma once

// Per-pixel formulas and row bodies of the merge and copy kernels. Channel indices that an image does not
// have are never read or written: a copy from or into such a channel does nothing.

#include "krpPixelLoops.h"

namespace KRP::Common::Detail {

// matte x a + (1 - matte) x b, the one-channel matte applied to every channel.
struct MattedMergeOp {
    float operator()(int, float a, float b, float m) const { return m * a + (1.0f - m) * b; }
};

// a where the mask is above the level, else b (a hard merge; a NaN mask selects b).
struct MaskedMergeOp {
    float level;
    float operator()(int, float a, float b, float m) const { return m > level ? a : b; }
};

// t x a + (1 - t) x b; with clampFactor the factor is first limited to [0, 1].
struct BlendOp {
    float t;
    float operator()(int, float a, float b, float) const { return t * a + (1.0f - t) * b; }
    static float Factor(float t, bool clampFactor)
    {
        if (!clampFactor) {
            return t;
        }
        return t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
    }
};

struct CopyOp {
    float operator()(int, float a, float, float) const { return a; }
};

// Under a one-channel mask: a pixel is selected where the mask is at least the level. With keepSelected the
// source is copied into selected pixels and the fill value written elsewhere; without it, the fill value is
// written into selected pixels and the source copied elsewhere.
struct MaskedCopyOp {
    bool keepSelected;
    float level;
    float fill;
    float operator()(int, float a, float, float m) const
    {
        bool const selected = m >= level;
        return selected == keepSelected ? a : fill;
    }
};

// The mask as a weight between the source (a) and the destination's current value (b): the weight is the
// mask limited to [0, 1], 0 for a NaN mask.
struct MaskWeightedCopyOp {
    float operator()(int, float a, float b, float m) const
    {
        float const positive = m > 0.0f ? m : 0.0f;
        float const w = positive < 1.0f ? positive : 1.0f;
        return w * a + (1.0f - w) * b;
    }
};

// Destination channel c takes source channel swizzle[c]; an entry outside the source's channels leaves the
// destination channel unchanged.
struct SwizzleOp {
    int swizzle[4];
    int sourceChannels;
    void operator()(PixelValues const& a, PixelValues const&, float, PixelValues& out) const
    {
        PixelValues const in = a;
        for (int c = 0; c < 4; ++c) {
            if (swizzle[c] >= 0 && swizzle[c] < sourceChannels) {
                out.v[c] = in.v[swizzle[c]];
            }
        }
    }
};

// Destination channel c takes channel channel[c] of image source[c] (0 = a, 1 = b); an entry naming another
// image or a channel that image does not have leaves the destination channel unchanged.
struct ShuffleOp {
    int source[4];
    int channel[4];
    int channelsA;
    int channelsB;
    void operator()(PixelValues const& a, PixelValues const& b, float, PixelValues& out) const
    {
        PixelValues const inA = a;
        PixelValues const inB = b;
        for (int c = 0; c < 4; ++c) {
            int const k = channel[c];
            if (source[c] == 0 && k >= 0 && k < channelsA) {
                out.v[c] = inA.v[k];
            } else if (source[c] == 1 && k >= 0 && k < channelsB) {
                out.v[c] = inB.v[k];
            }
        }
    }
};

// Colour from one image and the last channel (alpha) from the other: with alphaFromSecond the channels before
// the last come from a and the last from b; without it the channels before the last come from b and the
// last from a. A one-channel image has only its last channel.
struct AssembleOp {
    bool alphaFromSecond;
    int channels;
    void operator()(PixelValues const& a, PixelValues const& b, float, PixelValues& out) const
    {
        int const last = channels - 1;
        for (int c = 0; c < channels; ++c) {
            bool const fromA = (c < last) == alphaFromSecond;
            out.v[c] = fromA ? a.v[c] : b.v[c];
        }
    }
};

// (wa x a + wb x b) / (wa + wb) per channel; where the weights sum to 0, the plain mean (a + b) / 2.
void WeightedAverageRow(KernelImage const& a, KernelImage const& b, KernelImage const& wa, KernelImage const& wb,
                        KernelImage const& d, int channels, int y, int x0, int x1, KernelPath path);

// Copies channel sc of the source into channel dc of the destination over [x0, x1) of row y.
void CopyChannelRow(KernelImage const& s, int sc, KernelImage const& d, int dc, int y, int x0, int x1,
                    KernelPath path);

// Destination pixels over [x0, x1) of row y take the source pixel nearest to them (the source's edge pixels
// continue outward); channels [0, channels).
void CopyClampedEdgeRow(KernelImage const& s, KernelImage const& d, int channels, int y, int x0, int x1,
                        KernelPath path);

// Destination pixels over [x0, x1) of row y take the source where the source has the pixel and 0 elsewhere;
// destination channels the source does not have become 0. channels counts the destination channels written.
void CopyBlackOutsideRow(KernelImage const& s, KernelImage const& d, int channels, int y, int x0, int x1,
                         KernelPath path);

} // namespace KRP::Common::Detail
