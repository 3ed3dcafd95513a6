#pragma once

// What the kernels of the matching filters share: the per-pixel loop over any number of bound images, the
// switch between the plain reference loops and the fast row loops, and the registration glue of the image
// operations (krpKernelRegistry.h), whose launch helper (krpLaunch.h) the filters use too.
//
// Every kernel body exists as a reference path, addressing each sample through the image strides, and a fast
// path over contiguous rows; both compute the same expressions in the same order, so their results are equal
// to the bit. The registered kernels run the path that KernelPathInUse() names, the fast one unless a test
// switches it.

#include "krpKernelAdapter.h"
#include "krpKernelRegistry.h"
#include "krpKernelSources.h"
#include "krpLaunch.h"

#include "KRP/Kernel/Launch.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace KRP::Matching::Detail {

using KRP::Common::Detail::AnyChannels;
using KRP::Common::Detail::Box;
using KRP::Common::Detail::Channels;
using KRP::Common::Detail::FormatSet;
using KRP::Common::Detail::InputParam;
using KRP::Common::Detail::KernelImage;
using KRP::Common::Detail::KernelLaunch;
using KRP::Common::Detail::KernelPath;
using KRP::Common::Detail::MakeDefinition;
using KRP::Common::Detail::OutputParam;
using KRP::Common::Detail::RegisterKernel;
using KRP::Common::Detail::Require;
using KRP::Common::Detail::SameChannels;
using KRP::Common::Detail::SameChannelsAs;
using KRP::Common::Detail::ViewOf;

using Float3 = std::array<float, 3>;
using Float4 = KRP::Common::Detail::Float4;
using Int2 = KRP::Common::Detail::Int2;
using Int4 = std::array<int, 4>;

// The path the registered kernels run (KernelPath::Fast unless set otherwise). Only the tests change it, to
// run whole filters on both paths and compare them; it applies to launches started after the call.
KernelPath KernelPathInUse();
void SetKernelPathInUse(KernelPath path);

// Whether v is a number (neither NaN nor an infinity), by its exponent bits, so that loops vectorise.
inline bool Finite(float v)
{
    return (std::bit_cast<std::uint32_t>(v) & 0x7f800000u) != 0x7f800000u;
}

// Whether outer holds every pixel of inner (an empty inner is held by anything).
inline bool Covers(Box const& outer, Box const& inner)
{
    return inner.isEmpty() || (inner.x >= outer.x && inner.y >= outer.y && inner.r <= outer.r && inner.t <= outer.t);
}

// The samples of one pixel of each of N bound images: s[k][c] is channel c of image k (0 beyond its channels).
template <std::size_t N>
using PixelSamples = std::array<Float4, N>;

// Runs op(samples) at every pixel of band that all images hold, and stores the samples of images firstOutput
// to N - 1 afterwards (their channels below min(image channels, channels)). op reads the inputs' samples and
// writes the outputs' ones; an output may also be an input (each pixel is read before it is written). At most
// four channels of an image take part.
template <std::size_t N, class Op>
void PixelLoop(std::array<KernelImage, N> const& images, std::size_t firstOutput, Box band, int channels,
               Op const& op, KernelPath path)
{
    int count[N];
    bool contiguous = true;
    for (std::size_t k = 0; k < N; ++k) {
        band = images[k].origin ? band.intersect(images[k].bounds) : Box{};
        count[k] = std::min(images[k].channels, 4);
        if (k >= firstOutput) {
            count[k] = std::min(count[k], channels);
        }
        contiguous = contiguous && images[k].rowsContiguous();
    }
    if (band.isEmpty()) {
        return;
    }
    PixelSamples<N> s{};
    if (path == KernelPath::Fast && contiguous) {
        std::array<std::array<float*, 4>, N> rows{};
        for (int y = band.y; y < band.t; ++y) {
            for (std::size_t k = 0; k < N; ++k) {
                for (int c = 0; c < count[k]; ++c) {
                    rows[k][static_cast<std::size_t>(c)] = images[k].row(band.x, y, c);
                }
            }
            for (int i = 0; i < band.width(); ++i) {
                for (std::size_t k = 0; k < firstOutput; ++k) {
                    for (int c = 0; c < count[k]; ++c) {
                        s[k][static_cast<std::size_t>(c)] = rows[k][static_cast<std::size_t>(c)][i];
                    }
                }
                op(s);
                for (std::size_t k = firstOutput; k < N; ++k) {
                    for (int c = 0; c < count[k]; ++c) {
                        rows[k][static_cast<std::size_t>(c)][i] = s[k][static_cast<std::size_t>(c)];
                    }
                }
            }
        }
        return;
    }
    for (int y = band.y; y < band.t; ++y) {
        for (int x = band.x; x < band.r; ++x) {
            for (std::size_t k = 0; k < firstOutput; ++k) {
                for (int c = 0; c < count[k]; ++c) {
                    s[k][static_cast<std::size_t>(c)] = images[k].at(x, y, c);
                }
            }
            op(s);
            for (std::size_t k = firstOutput; k < N; ++k) {
                for (int c = 0; c < count[k]; ++c) {
                    images[k].at(x, y, c) = s[k][static_cast<std::size_t>(c)];
                }
            }
        }
    }
}

// The views of the first N bound images of a launch.
template <std::size_t N>
std::array<KernelImage, N> BoundViews(KRP::Kernel::Launch const& launch)
{
    std::array<KernelImage, N> views;
    for (std::size_t k = 0; k < N; ++k) {
        views[k] = ViewOf(launch, k);
    }
    return views;
}

} // namespace KRP::Matching::Detail
