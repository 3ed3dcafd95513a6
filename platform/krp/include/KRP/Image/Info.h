#pragma once

#include "KRP/Math/Rect.h"
#include "KRP/Pixel/Pixel.h"

namespace KRP::Image {

// What an image holds: its bounds (x, y, r, t; r and t exclusive), its channel count and its sample type.
struct Info {
    Zelkor::Math::Rect<int> bounds;
    int channels = 0;
    Pixel::DataEnum type = Pixel::kDataNone;

    Info() = default;
    Info(Zelkor::Math::Rect<int> const& b, int c, Pixel::DataEnum ty) : bounds(b), channels(c), type(ty) {}
    Info(Zelkor::Math::Rect<int> const& b, Pixel::Info const& pixel)
        : bounds(b), channels(pixel.channels), type(pixel.type)
    {
    }

    Pixel::Info pixelInfo() const noexcept { return {channels, type}; }

    friend bool operator==(Info const&, Info const&) = default;
};

} // namespace KRP::Image
