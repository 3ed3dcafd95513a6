#pragma once

// The formats of the solvers' named buffers: planar float images in buffer memory.

#include "KRP/Image/Info.h"
#include "KRP/Image/Layout.h"
#include "KRP/Math/Rect.h"
#include "KRP/Pixel/Pixel.h"

namespace KRP::NLTDE::Detail {

inline KRP::Image::LayoutSpec const kLayout{KRP::Image::kPlanar, 1, 0};

inline KRP::Image::Info FloatInfo(Zelkor::Math::Rect<int> const& bounds, int channels)
{
    return KRP::Image::Info{bounds, channels, KRP::Pixel::kDataFloat};
}

// Whether a size is wider or taller than the one before: the buffers must be made again.
inline bool Grew(Zelkor::Math::Rect<int> const& now, Zelkor::Math::Rect<int> const& before)
{
    return now.width() > before.width() || now.height() > before.height();
}

} // namespace KRP::NLTDE::Detail
