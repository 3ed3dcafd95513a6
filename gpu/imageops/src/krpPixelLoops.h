#pragma once

// Row loops shared by the per-pixel kernels.
//
// SampleRow runs a per-sample operation op(c, a, b, m) -> value, where a and b are channel c of two inputs
// at the pixel and m is the one-channel matte at the pixel (0 for an absent input). PixelRow runs a
// per-pixel operation op(a, b, m, out) on the gathered channels, for kernels that mix channels. Both write
// channels [0, channels) of the destination in the pixels [x0, x1) of row y, and read only those pixels; the
// caller has cut [x0, x1) and the channel count to what every image holds.
//
// The reference path addresses every sample through the strides. The fast path runs when every image has
// contiguous rows: one loop per channel over plain arrays, which the compiler vectorises (or the operation's own
// row(c, a, d, count) for one input, where it has one).
//
// In place: an input may be the destination; each sample (SampleRow) or pixel (PixelRow) reads all its
// inputs before it is written.

#include "krpKernelImage.h"
#include "krpVectorClones.h"

#include <algorithm>
#include <bit>
#include <cstdint>

namespace KRP::Common::Detail {

// value where keep is true, else +0. Written as bit operations so that the loops using it vectorise: with
// trapping floating-point math (the default) the compiler keeps a branch around a product or quotient that
// it may not compute speculatively.
inline float KeepIf(bool keep, float value)
{
    return std::bit_cast<float>(std::bit_cast<std::uint32_t>(value) & (0u - static_cast<std::uint32_t>(keep)));
}

// a where pick is true, else b; as bit operations, for the same reason as KeepIf (the compiler would otherwise
// move the computation of the value not used into a branch).
inline float Select(bool pick, float a, float b)
{
    std::uint32_t const mask = 0u - static_cast<std::uint32_t>(pick);
    return std::bit_cast<float>((std::bit_cast<std::uint32_t>(a) & mask) | (std::bit_cast<std::uint32_t>(b) & ~mask));
}

template <bool HasA, bool HasB, bool HasMatte, class Op>
KRP_VECTOR_CLONES void SampleChannelRow(Op const& op, int c, float const* a, float const* b, float const* m, float* d,
                                        int count)
{
    for (int i = 0; i < count; ++i) {
        d[i] = op(c, HasA ? a[i] : 0.0f, HasB ? b[i] : 0.0f, HasMatte ? m[i] : 0.0f);
    }
}

template <class Op>
void SampleRow(Op const& op, KernelImage const* a, KernelImage const* b, KernelImage const* m,
               KernelImage const& d, int channels, int y, int x0, int x1, KernelPath path)
{
    if (x1 <= x0 || channels <= 0) {
        return;
    }
    auto const contiguous = [](KernelImage const* image) { return image == nullptr || image->rowsContiguous(); };
    if (path == KernelPath::Fast && d.rowsContiguous() && contiguous(a) && contiguous(b) && contiguous(m)) {
        int const count = x1 - x0;
        float const* const mRow = m ? m->row(x0, y, 0) : nullptr;
        for (int c = 0; c < channels; ++c) {
            float* const dRow = d.row(x0, y, c);
            float const* const aRow = a ? a->row(x0, y, c) : nullptr;
            float const* const bRow = b ? b->row(x0, y, c) : nullptr;
            // Dispatch once per row on which inputs exist, so the inner loop has no branches.
            unsigned const which = (a ? 1u : 0u) | (b ? 2u : 0u) | (m ? 4u : 0u);
            if constexpr (requires { op.row(c, aRow, dRow, count); }) {
                if (which == 1u) {
                    op.row(c, aRow, dRow, count);
                    continue;
                }
            }
            switch (which) {
            case 0: SampleChannelRow<false, false, false>(op, c, aRow, bRow, mRow, dRow, count); break;
            case 1: SampleChannelRow<true, false, false>(op, c, aRow, bRow, mRow, dRow, count); break;
            case 3: SampleChannelRow<true, true, false>(op, c, aRow, bRow, mRow, dRow, count); break;
            case 5: SampleChannelRow<true, false, true>(op, c, aRow, bRow, mRow, dRow, count); break;
            case 7: SampleChannelRow<true, true, true>(op, c, aRow, bRow, mRow, dRow, count); break;
            default:
                for (int i = 0; i < count; ++i) {
                    dRow[i] = op(c, aRow ? aRow[i] : 0.0f, bRow ? bRow[i] : 0.0f, mRow ? mRow[i] : 0.0f);
                }
                break;
            }
        }
        return;
    }
    for (int x = x0; x < x1; ++x) {
        float const matte = m ? m->at(x, y, 0) : 0.0f;
        for (int c = 0; c < channels; ++c) {
            float const av = a ? a->at(x, y, c) : 0.0f;
            float const bv = b ? b->at(x, y, c) : 0.0f;
            d.at(x, y, c) = op(c, av, bv, matte);
        }
    }
}

// The first four channels of one pixel; channels beyond an image's count read 0.
struct PixelValues {
    float v[4] = {0.0f, 0.0f, 0.0f, 0.0f};
};

// op(PixelValues const& a, PixelValues const& b, float m, PixelValues& out): out starts as the destination's
// current pixel, so channels the operation leaves alone keep their values; channels [0, channels) of out are
// stored (at most four).
template <class Op>
void PixelRow(Op const& op, KernelImage const* a, KernelImage const* b, KernelImage const* m,
              KernelImage const& d, int channels, int y, int x0, int x1, KernelPath path)
{
    channels = std::min(channels, 4);
    if (x1 <= x0 || channels <= 0) {
        return;
    }
    int const na = a ? std::min(a->channels, 4) : 0;
    int const nb = b ? std::min(b->channels, 4) : 0;
    int const nd = std::min(d.channels, 4);
    auto const contiguous = [](KernelImage const* image) { return image == nullptr || image->rowsContiguous(); };
    if (path == KernelPath::Fast && d.rowsContiguous() && contiguous(a) && contiguous(b) && contiguous(m)) {
        // The same loop on row pointers per channel: no stride arithmetic per sample.
        float const* ap[4] = {};
        float const* bp[4] = {};
        float* dp[4] = {};
        for (int c = 0; c < na; ++c) {
            ap[c] = a->row(x0, y, c);
        }
        for (int c = 0; c < nb; ++c) {
            bp[c] = b->row(x0, y, c);
        }
        for (int c = 0; c < nd; ++c) {
            dp[c] = d.row(x0, y, c);
        }
        float const* const mp = m ? m->row(x0, y, 0) : nullptr;
        int const count = x1 - x0;
        for (int i = 0; i < count; ++i) {
            PixelValues pa, pb, out;
            for (int c = 0; c < na; ++c) {
                pa.v[c] = ap[c][i];
            }
            for (int c = 0; c < nb; ++c) {
                pb.v[c] = bp[c][i];
            }
            for (int c = 0; c < nd; ++c) {
                out.v[c] = dp[c][i];
            }
            op(pa, pb, mp ? mp[i] : 0.0f, out);
            for (int c = 0; c < channels; ++c) {
                dp[c][i] = out.v[c];
            }
        }
        return;
    }
    for (int x = x0; x < x1; ++x) {
        PixelValues pa, pb, out;
        for (int c = 0; c < na; ++c) {
            pa.v[c] = a->at(x, y, c);
        }
        for (int c = 0; c < nb; ++c) {
            pb.v[c] = b->at(x, y, c);
        }
        for (int c = 0; c < nd; ++c) {
            out.v[c] = d.at(x, y, c);
        }
        op(pa, pb, m ? m->at(x, y, 0) : 0.0f, out);
        for (int c = 0; c < channels; ++c) {
            d.at(x, y, c) = out.v[c];
        }
    }
}

} // namespace KRP::Common::Detail
