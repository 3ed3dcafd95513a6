#pragma once

// What the solver's kernel bodies see of a bound image: a float view addressed relative to the image's own
// corner, with the level size it covers, and the small sampling helpers the kernels share.

#include "krpKernelAdapter.h"
#include "krpKernelRegistry.h"

#include "KRP/Kernel/Launch.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace KRP::NLTDE::Detail {

using Box = Zelkor::Math::Rect<int>;

struct Grid {
    KRP::Common::Detail::KernelImage image;
    int width = 0;
    int height = 0;
    int channels = 0;

    // Channel c of pixel (i, j) counted from the image's corner; no bounds test.
    float& operator()(int i, int j, int c = 0) const
    {
        return image.at(image.bounds.x + i, image.bounds.y + j, c);
    }
    bool inside(int i, int j) const { return i >= 0 && j >= 0 && i < width && j < height; }
    // Channel c at (i, j) with the position clamped to the image.
    float clamped(int i, int j, int c = 0) const
    {
        return (*this)(std::clamp(i, 0, width - 1), std::clamp(j, 0, height - 1), c);
    }
    // Bilinear sample of channel c at the pixel-index position (x, y), which must lie in [0, w-1] x [0, h-1].
    float bilinear(float x, float y, int c) const
    {
        int const i = std::min(static_cast<int>(x), width - 1);
        int const j = std::min(static_cast<int>(y), height - 1);
        int const i1 = std::min(i + 1, width - 1);
        int const j1 = std::min(j + 1, height - 1);
        float const fx = x - static_cast<float>(i), fy = y - static_cast<float>(j);
        float const top = (*this)(i, j, c) + fx * ((*this)(i1, j, c) - (*this)(i, j, c));
        float const bottom = (*this)(i, j1, c) + fx * ((*this)(i1, j1, c) - (*this)(i, j1, c));
        return top + fy * (bottom - top);
    }
};

inline Grid GridOf(KRP::Kernel::Launch const& launch, std::size_t index)
{
    Grid g;
    g.image = KRP::Common::Detail::ViewOf(launch, index);
    g.width = g.image.bounds.width();
    g.height = g.image.bounds.height();
    g.channels = g.image.channels;
    return g;
}

// The band as offsets from the corner of the image it iterates over.
inline Box RelativeBand(Box const& band, Grid const& over)
{
    return band.translated(-over.image.bounds.x, -over.image.bounds.y);
}

inline bool Finite(float v)
{
    return std::isfinite(v);
}

// The last bound image.
inline std::size_t Last(KRP::Kernel::Launch const& launch)
{
    return launch.imageCount() - 1;
}

using KRP::Common::Detail::Channels;
using KRP::Common::Detail::FormatSet;
using KRP::Common::Detail::InputParam;
using KRP::Common::Detail::MakeDefinition;
using KRP::Common::Detail::OutputParam;
using KRP::Common::Detail::RegisterKernel;
using KRP::Kernel::Launch;

// One format set: float images of the given channel counts, in binding order.
inline FormatSet Formats(std::initializer_list<int> channels)
{
    FormatSet set;
    for (int c : channels) {
        set.push_back(Channels(c));
    }
    return set;
}

} // namespace KRP::NLTDE::Detail
