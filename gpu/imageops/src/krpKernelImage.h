#pragma once

// What the per-pixel kernel code of the image operations sees of an image: a pointer to its first float
// sample and its strides, in samples. The kernel bodies work on rows of these views; the adapters that the
// framework calls build them from the bound images (krpKernelAdapter.h).
//
// Coordinates are the shared pixel coordinates of all images: y counts upward, pixel (x, y) covers
// [x, x + 1) x [y, y + 1), rectangles are (x, y, r, t) with r and t exclusive.

#include "KRP/Math/Rect.h"

#include <cstddef>

namespace KRP::Common::Detail {

using Box = Zelkor::Math::Rect<int>;

struct KernelImage {
    float* origin = nullptr; // channel 0 of pixel (bounds.x, bounds.y)
    Box bounds;
    int channels = 0;
    std::ptrdiff_t pixelStride = 0; // samples from a pixel to its right neighbour
    std::ptrdiff_t rowStride = 0;   // samples from a pixel to the one above it (y + 1)
    std::ptrdiff_t channelStride = 0;

    float* pixel(int px, int py) const
    {
        return origin + static_cast<std::ptrdiff_t>(px - bounds.x) * pixelStride +
               static_cast<std::ptrdiff_t>(py - bounds.y) * rowStride;
    }
    // Channel c of pixel (px, py); no bounds test.
    float& at(int px, int py, int c) const { return pixel(px, py)[c * channelStride]; }
    // Pixel px of row py in channel c.
    float* row(int px, int py, int c) const { return pixel(px, py) + c * channelStride; }
    // True when the samples of one channel follow each other along a row (planar storage, the layout the
    // framework allocates), so that a row of a channel is one contiguous array.
    bool rowsContiguous() const { return pixelStride == 1; }
    // The one-channel view of channel c.
    KernelImage channel(int c) const
    {
        KernelImage view = *this;
        view.origin += c * channelStride;
        view.channels = 1;
        return view;
    }
};

// Which code a kernel body runs: the plain per-sample loops that are the definition, or the fast loops over
// contiguous rows, which fall back to the plain ones where the images do not qualify. The kernels
// registered with the framework run the fast path; the tests run both and compare them.
enum class KernelPath { Reference, Fast };

} // namespace KRP::Common::Detail
