#pragma once

#include "KRP/Math/Rect.h"
#include "KRP/Pixel/Pixel.h"

#include <cstddef>
#include <cstdint>

namespace KRP::Kernel {

// One bound image as a kernel sees it: the address of its first sample and its strides in samples.
// Sample (x, y, c) of a view of type T lies at
//     static_cast<T*>(origin) + (x - bounds.x) * columnStride + (y - bounds.y) * rowStride + c * channelStride.
// Accessors do no bounds checks: a kernel keeps to the launch region for the iteration image, tests other
// images with contains() (or clamps) before it reads them, and never touches a channel >= channels.
struct ImageView {
    void* origin = nullptr;
    Zelkor::Math::Rect<int> bounds;
    int channels = 0;
    Pixel::DataEnum type = Pixel::kDataNone;
    std::ptrdiff_t columnStride = 0;
    std::ptrdiff_t rowStride = 0;
    std::ptrdiff_t channelStride = 0;

    // Address of sample (x, y, c).
    template <class T>
    T* at(int x, int y, int c = 0) const noexcept
    {
        return static_cast<T*>(origin) + static_cast<std::ptrdiff_t>(x - bounds.x) * columnStride +
               static_cast<std::ptrdiff_t>(y - bounds.y) * rowStride + static_cast<std::ptrdiff_t>(c) * channelStride;
    }

    // Address of channel c of the first pixel (bounds.x) of row y; step through the row by columnStride.
    template <class T>
    T* row(int y, int c = 0) const noexcept
    {
        return at<T>(bounds.x, y, c);
    }

    bool contains(int x, int y) const noexcept { return bounds.contains(x, y); }

    // Samples of one channel are adjacent along a row (planar storage): the fast path of most kernels.
    bool rowsContiguous() const noexcept { return columnStride == 1; }
};

} // namespace KRP::Kernel
