// Kernels of the blurs: row bodies, definitions for the framework and their registration.

#include "krpBlurKernels.h"

#include "krpKernelRegistry.h"
#include "krpKernelSources.h"
#include "krpPixelLoops.h"
#include "krpRowBuffers.h"
#include "krpStreamingStores.h"
#include "krpVectorClones.h"

#include "imageops/krpBlur.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace KRP::Kernels {

ProgramSource const krpMakeGaussianKernel_rpp{ProgramSource::HashOfName("krpMakeGaussianKernel")};
ProgramSource const krpGaussianBlurKernel3_rpp{ProgramSource::HashOfName("krpGaussianBlurKernel3")};
ProgramSource const krpGaussianBlurKernel_rpp{ProgramSource::HashOfName("krpGaussianBlurKernel")};
ProgramSource const krpGaussianBlurSinglePassKernel_rpp{
    ProgramSource::HashOfName("krpGaussianBlurSinglePassKernel")};
ProgramSource const krpMaskedGaussianBlurKernel_rpp{ProgramSource::HashOfName("krpMaskedGaussianBlurKernel")};
ProgramSource const krpGaussianBlurManagedBoundariesKernel_rpp{
    ProgramSource::HashOfName("krpGaussianBlurManagedBoundariesKernel")};
ProgramSource const krpNaiveBoxBlurKernel_rpp{ProgramSource::HashOfName("krpNaiveBoxBlurKernel")};
ProgramSource const krpBoxBlurKernel_rpp{ProgramSource::HashOfName("krpBoxBlurKernel")};
ProgramSource const krpBoxBlurSinglePassKernel_rpp{ProgramSource::HashOfName("krpBoxBlurSinglePassKernel")};

} // namespace KRP::Kernels

namespace KRP::Common::Detail {

namespace {

int LimitRadius(int radius)
{
    return std::clamp(radius, 0, kMaxBlurRadius);
}

void FillPrefix(FilterTaps& taps)
{
    taps.prefix.assign(taps.weight.size() + 1, 0.0);
    for (std::size_t i = 0; i < taps.weight.size(); ++i) {
        taps.prefix[i + 1] = taps.prefix[i] + taps.weight[i];
    }
}

int Clamp(int v, int lo, int hiExclusive)
{
    return v < lo ? lo : (v >= hiExclusive ? hiExclusive - 1 : v);
}

} // namespace

FilterTaps GaussianTaps(float sigma, int radius)
{
    FilterTaps taps;
    long const magnitude = std::labs(static_cast<long>(radius));
    taps.radius = static_cast<int>(std::min<long>(magnitude, kMaxBlurRadius));
    int const r = taps.radius;
    taps.weight.assign(static_cast<std::size_t>(2 * r + 1), 0.0f);
    double const s = std::fabs(static_cast<double>(sigma));
    if (s == 0.0) {
        taps.weight[static_cast<std::size_t>(r)] = 1.0f;
    } else {
        std::vector<double> w(taps.weight.size());
        double sum = 0.0;
        for (int i = -r; i <= r; ++i) {
            w[static_cast<std::size_t>(i + r)] = std::exp(-(static_cast<double>(i) * i) / (2.0 * s * s));
            sum += w[static_cast<std::size_t>(i + r)];
        }
        for (std::size_t i = 0; i < w.size(); ++i) {
            taps.weight[i] = static_cast<float>(w[i] / sum);
        }
    }
    FillPrefix(taps);
    return taps;
}

FilterTaps BoxTaps(int radius)
{
    FilterTaps taps;
    taps.radius = LimitRadius(radius);
    taps.weight.assign(static_cast<std::size_t>(2 * taps.radius + 1), 1.0f / static_cast<float>(2 * taps.radius + 1));
    FillPrefix(taps);
    return taps;
}

FilterTaps Binomial3Taps()
{
    FilterTaps taps;
    taps.radius = 1;
    taps.weight = {0.25f, 0.5f, 0.25f};
    FillPrefix(taps);
    return taps;
}

int DefaultGaussianRadius(float sigma)
{
    float const r = 3.0f * std::fabs(sigma) + 0.5f;
    if (!std::isfinite(r) || r >= static_cast<float>(kMaxBlurRadius)) {
        return std::isfinite(r) ? kMaxBlurRadius : 0;
    }
    return static_cast<int>(r);
}

namespace {

// out[x] = weight[r] lines[r][x] plus, for k from 0 to r - 1 in that order, weight[k] (lines[k][x] +
// lines[2r - k][x]), for x in [0, n): the taps are symmetric (FilterTaps), so each mirrored pair of samples is
// added before its one multiplication. SymmetricLines for a radius known when compiled, in one pass over out;
// SymmetricLinesAnyRadius for any, the pairs up to four a pass over out: the same sums in the same order.
template <int Radius>
KRP_VECTOR_CLONES void SymmetricLines(float const* weight, float const* const* lines, int n, float* out)
{
    float w[Radius + 1];
    float const* p[2 * Radius + 1];
    for (int i = 0; i <= Radius; ++i) {
        w[i] = weight[i];
    }
    for (int i = 0; i <= 2 * Radius; ++i) {
        p[i] = lines[i];
    }
    for (int x = 0; x < n; ++x) {
        float sum = w[Radius] * p[Radius][x];
        for (int k = 0; k < Radius; ++k) {
            sum += w[k] * (p[k][x] + p[2 * Radius - k][x]);
        }
        out[x] = sum;
    }
}

// out[x] += weight[k] (lines[k][x] + lines[2r - k][x]) for the Pairs pairs from k on, in order.
template <int Pairs>
KRP_VECTOR_CLONES void AddSymmetricPairs(float const* weight, float const* const* lines, int r, int k, int n,
                                         float* out)
{
    float w[Pairs];
    float const* low[Pairs];
    float const* high[Pairs];
    for (int i = 0; i < Pairs; ++i) {
        w[i] = weight[k + i];
        low[i] = lines[k + i];
        high[i] = lines[2 * r - k - i];
    }
    for (int x = 0; x < n; ++x) {
        float sum = out[x];
        for (int i = 0; i < Pairs; ++i) {
            sum += w[i] * (low[i][x] + high[i][x]);
        }
        out[x] = sum;
    }
}

KRP_VECTOR_CLONES void SymmetricLinesAnyRadius(int r, float const* weight, float const* const* lines, int n,
                                               float* out)
{
    float const centre = weight[r];
    float const* const middle = lines[r];
    for (int x = 0; x < n; ++x) {
        out[x] = centre * middle[x];
    }
    for (int k = 0; k < r; k += 4) {
        switch (std::min(4, r - k)) {
        case 1: AddSymmetricPairs<1>(weight, lines, r, k, n, out); break;
        case 2: AddSymmetricPairs<2>(weight, lines, r, k, n, out); break;
        case 3: AddSymmetricPairs<3>(weight, lines, r, k, n, out); break;
        default: AddSymmetricPairs<4>(weight, lines, r, k, n, out); break;
        }
    }
}

void SymmetricLinesOf(int r, float const* weight, float const* const* lines, int n, float* out)
{
    switch (r) {
    case 0: SymmetricLines<0>(weight, lines, n, out); break;
    case 1: SymmetricLines<1>(weight, lines, n, out); break;
    case 2: SymmetricLines<2>(weight, lines, n, out); break;
    case 3: SymmetricLines<3>(weight, lines, n, out); break;
    case 4: SymmetricLines<4>(weight, lines, n, out); break;
    default: SymmetricLinesAnyRadius(r, weight, lines, n, out); break;
    }
}

// Pointers to 2r + 1 lines of the calling thread, for the one-dimensional passes' SymmetricLinesOf.
float const** LinePointers(int r)
{
    thread_local std::vector<float const*> lines;
    lines.resize(static_cast<std::size_t>(2 * r + 1));
    return lines.data();
}

// out[x] += the sum over i in [0, count) of weight(i) x row(i)[x], for x in [0, n): up to four rows per pass
// over out, so that out is loaded and stored once per four taps.
template <class Weight, class Row>
KRP_VECTOR_CLONES void AddWeightedRows(int count, Weight const& weight, Row const& row, float* out, int n)
{
    for (int i = 0; i < count; i += 4) {
        float const w0 = weight(i);
        float const* const p0 = row(i);
        switch (std::min(4, count - i)) {
        case 1:
            for (int x = 0; x < n; ++x) {
                out[x] += w0 * p0[x];
            }
            break;
        case 2: {
            float const w1 = weight(i + 1);
            float const* const p1 = row(i + 1);
            for (int x = 0; x < n; ++x) {
                out[x] += w0 * p0[x] + w1 * p1[x];
            }
            break;
        }
        case 3: {
            float const w1 = weight(i + 1);
            float const w2 = weight(i + 2);
            float const* const p1 = row(i + 1);
            float const* const p2 = row(i + 2);
            for (int x = 0; x < n; ++x) {
                out[x] += w0 * p0[x] + w1 * p1[x] + w2 * p2[x];
            }
            break;
        }
        default: {
            float const w1 = weight(i + 1);
            float const w2 = weight(i + 2);
            float const w3 = weight(i + 3);
            float const* const p1 = row(i + 1);
            float const* const p2 = row(i + 2);
            float const* const p3 = row(i + 3);
            for (int x = 0; x < n; ++x) {
                out[x] += w0 * p0[x] + w1 * p1[x] + w2 * p2[x] + w3 * p3[x];
            }
            break;
        }
        }
    }
}

// Reference: every tap reads its sample, coordinates clamped into the source.
void ConvolveReference(KernelImage const& s, KernelImage const& d, FilterTaps const& taps, bool horizontal,
                       int channels, int y, int x0, int x1)
{
    int const r = taps.radius;
    for (int x = x0; x < x1; ++x) {
        for (int c = 0; c < channels; ++c) {
            float acc = 0.0f;
            for (int i = -r; i <= r; ++i) {
                int const sx = horizontal ? Clamp(x + i, s.bounds.x, s.bounds.r) : Clamp(x, s.bounds.x, s.bounds.r);
                int const sy = horizontal ? Clamp(y, s.bounds.y, s.bounds.t) : Clamp(y + i, s.bounds.y, s.bounds.t);
                acc += taps.weight[static_cast<std::size_t>(i + r)] * s.at(sx, sy, c);
            }
            d.at(x, y, c) = acc;
        }
    }
}

// Fast, along x: the pixels whose taps all fall inside the source run through SymmetricLinesOf; the others
// fold the taps beyond the edge onto the edge sample.
KRP_VECTOR_CLONES void ConvolveHorizontalFast(KernelImage const& s, KernelImage const& d, FilterTaps const& taps,
                                              int channels, int y, int x0, int x1)
{
    int const r = taps.radius;
    int const sx0 = s.bounds.x;
    int const sx1 = s.bounds.r;
    int const n = x1 - x0;
    int const ia = std::clamp(sx0 + r, x0, x1);
    int const ib = std::max(ia, std::min(x1, sx1 - r));
    float* const out = RowBuffer(static_cast<std::size_t>(n), 0) - x0; // indexed by x
    float const** const lines = LinePointers(r);
    double const total = taps.prefix.back();
    for (int c = 0; c < channels; ++c) {
        float const* const src = s.row(sx0, y, c) - sx0; // indexed by x
        for (int i = 0; i <= 2 * r; ++i) {
            lines[i] = src + (i - r) + ia;
        }
        SymmetricLinesOf(r, taps.weight.data(), lines, ib - ia, out + ia);
        auto const border = [&](int x) {
            int const lo = x - r;
            int const hi = x + r;
            int const a = std::max(lo, sx0);
            int const b = std::min(hi, sx1 - 1);
            float acc = 0.0f;
            if (a > lo) {
                acc += static_cast<float>(taps.prefix[static_cast<std::size_t>(a - lo)]) * src[sx0];
            }
            for (int p = a; p <= b; ++p) {
                acc += taps.weight[static_cast<std::size_t>(p - lo)] * src[p];
            }
            if (b < hi) {
                acc += static_cast<float>(total - taps.prefix[static_cast<std::size_t>(b - lo + 1)]) * src[sx1 - 1];
            }
            out[x] = acc;
        };
        for (int x = x0; x < ia; ++x) {
            border(x);
        }
        for (int x = ib; x < x1; ++x) {
            border(x);
        }
        std::memcpy(d.row(x0, y, c), out + x0, sizeof(float) * static_cast<std::size_t>(n));
    }
}

// Fast, along y: whole rows of the source are weighted and summed, through SymmetricLinesOf where all the taps
// fall inside the source; rows beyond the source fold onto its first or last row.
KRP_VECTOR_CLONES void ConvolveVerticalFast(KernelImage const& s, KernelImage const& d, FilterTaps const& taps,
                                            int channels, int y, int x0, int x1)
{
    int const r = taps.radius;
    int const sy0 = s.bounds.y;
    int const sy1 = s.bounds.t;
    int const n = x1 - x0;
    int const lo = y - r;
    int const hi = y + r;
    int const a = std::max(lo, sy0);
    int const b = std::min(hi, sy1 - 1);
    double const total = taps.prefix.back();
    float* const out = RowBuffer(static_cast<std::size_t>(n), 0);
    bool const inside = a == lo && b == hi;
    float const** const lines = inside ? LinePointers(r) : nullptr;
    for (int c = 0; c < channels; ++c) {
        if (inside) {
            for (int i = 0; i <= 2 * r; ++i) {
                lines[i] = s.row(x0, lo + i, c);
            }
            SymmetricLinesOf(r, taps.weight.data(), lines, n, d.row(x0, y, c));
            continue;
        }
        std::fill(out, out + n, 0.0f);
        auto const addRow = [&](float w, int row) {
            float const* const p = s.row(x0, row, c);
            for (int i = 0; i < n; ++i) {
                out[i] += w * p[i];
            }
        };
        if (a > lo) {
            addRow(static_cast<float>(taps.prefix[static_cast<std::size_t>(a - lo)]), sy0);
        }
        AddWeightedRows(
            b - a + 1, [&](int i) { return taps.weight[static_cast<std::size_t>(a + i - lo)]; },
            [&](int i) { return s.row(x0, a + i, c); }, out, n);
        if (b < hi) {
            addRow(static_cast<float>(total - taps.prefix[static_cast<std::size_t>(b - lo + 1)]), sy1 - 1);
        }
        std::memcpy(d.row(x0, y, c), out, sizeof(float) * static_cast<std::size_t>(n));
    }
}

// The entry of every one-dimensional pass: nothing for an empty span; the fast loops along x or y when the
// path asks for them and both images have contiguous rows; the reference loops otherwise.
template <class AlongX, class AlongY, class Reference>
void RunPass(KernelImage const& s, KernelImage const& d, bool horizontal, int channels, int x0, int x1,
             KernelPath path, AlongX const& alongX, AlongY const& alongY, Reference const& reference)
{
    if (x1 <= x0 || channels <= 0 || s.bounds.isEmpty()) {
        return;
    }
    if (path == KernelPath::Fast && s.rowsContiguous() && d.rowsContiguous()) {
        horizontal ? alongX() : alongY();
        return;
    }
    reference();
}

} // namespace

void ConvolveRow(KernelImage const& s, KernelImage const& d, FilterTaps const& taps, bool horizontal, int channels,
                 int y, int x0, int x1, KernelPath path)
{
    RunPass(
        s, d, horizontal, channels, x0, x1, path, [&] { ConvolveHorizontalFast(s, d, taps, channels, y, x0, x1); },
        [&] { ConvolveVerticalFast(s, d, taps, channels, y, x0, x1); },
        [&] { ConvolveReference(s, d, taps, horizontal, channels, y, x0, x1); });
}

void ConvolveRowsBothWays(KernelImage const& s, KernelImage const& d, FilterTaps const& taps, int channels, int y0,
                          int y1, int x0, int x1, KernelPath path)
{
    if (x1 <= x0 || y1 <= y0 || channels <= 0 || s.bounds.isEmpty()) {
        return;
    }
    int const r = taps.radius;
    int const count = 2 * r + 1;
    int const width = x1 - x0;
    // The rows the pass along y reads for the output rows [a, b): [a - radius, b + radius) cut to the source.
    auto const firstRead = [&](int a) {
        return static_cast<int>(std::max<long long>(static_cast<long long>(a) - r, s.bounds.y));
    };
    auto const endRead = [&](int b) {
        return static_cast<int>(std::min<long long>(static_cast<long long>(b) + r, s.bounds.t));
    };
    std::size_t const rowLength = static_cast<std::size_t>(width);
    float* const buffer = RowBuffer(rowLength * static_cast<std::size_t>(kBothWaysChunkRows + 2 * r), 3);
    // The fast path sums the taps of a pixel whose taps all fall inside in one pass straight into the row it
    // writes; the pixels near the edges, and the reference path, take ConvolveRow.
    bool const direct = path == KernelPath::Fast && s.rowsContiguous() && d.rowsContiguous();
    int const ia = std::clamp(s.bounds.x + r, x0, x1);
    int const ib = std::max(ia, std::min(x1, s.bounds.r - r));
    std::vector<float const*> lines(static_cast<std::size_t>(count));
    for (int c = 0; c < channels; ++c) {
        KernelImage const sc = s.channel(c);
        KernelImage const dc = d.channel(c);
        // The buffer holds the rows [held, heldEnd) along x, from its start.
        int held = firstRead(y0);
        int heldEnd = held;
        for (int a = y0; a < y1; a += kBothWaysChunkRows) {
            int const b = std::min(y1, a + kBothWaysChunkRows);
            int const first = firstRead(a);
            int const end = endRead(b);
            if (heldEnd > first) {
                std::memmove(buffer, buffer + rowLength * static_cast<std::size_t>(first - held),
                             sizeof(float) * rowLength * static_cast<std::size_t>(heldEnd - first));
            } else {
                heldEnd = first;
            }
            held = first;
            KernelImage alongX;
            alongX.origin = buffer;
            alongX.bounds = Box{x0, first, x1, end};
            alongX.channels = 1;
            alongX.pixelStride = 1;
            alongX.rowStride = width;
            alongX.channelStride = 0;
            for (int y = heldEnd; y < end; ++y) {
                if (!direct || ia == ib) {
                    ConvolveRow(sc, alongX, taps, true, 1, y, x0, x1, path);
                    continue;
                }
                float const* const src = sc.row(ia, y, 0);
                for (int i = 0; i < count; ++i) {
                    lines[static_cast<std::size_t>(i)] = src + (i - r);
                }
                SymmetricLinesOf(r, taps.weight.data(), lines.data(), ib - ia, alongX.row(ia, y, 0));
                ConvolveRow(sc, alongX, taps, true, 1, y, x0, ia, path);
                ConvolveRow(sc, alongX, taps, true, 1, y, ib, x1, path);
            }
            heldEnd = end;
            for (int y = a; y < b; ++y) {
                if (!direct || y - r < first || y + r >= end) {
                    ConvolveRow(alongX, dc, taps, false, 1, y, x0, x1, path);
                    continue;
                }
                for (int i = 0; i < count; ++i) {
                    lines[static_cast<std::size_t>(i)] = alongX.row(x0, y - r + i, 0);
                }
                SymmetricLinesOf(r, taps.weight.data(), lines.data(), width, dc.row(x0, y, 0));
            }
        }
    }
}

namespace {

// Reference: every tap inside the source reads its sample.
void RenormalisedReference(KernelImage const& s, KernelImage const& d, FilterTaps const& taps, bool horizontal,
                           int channels, int y, int x0, int x1)
{
    int const r = taps.radius;
    for (int x = x0; x < x1; ++x) {
        for (int c = 0; c < channels; ++c) {
            float acc = 0.0f;
            float weights = 0.0f;
            for (int i = -r; i <= r; ++i) {
                int const sx = horizontal ? x + i : x;
                int const sy = horizontal ? y : y + i;
                if (s.bounds.contains(sx, sy)) {
                    float const w = taps.weight[static_cast<std::size_t>(i + r)];
                    acc += w * s.at(sx, sy, c);
                    weights += w;
                }
            }
            d.at(x, y, c) = weights > 0.0f ? acc / weights : 0.0f;
        }
    }
}

// The taps of offsets [first, last] (weight index = offset + radius) summed in tap order, as the reference
// sums them.
float TapSum(FilterTaps const& taps, int first, int last)
{
    float sum = 0.0f;
    for (int i = first; i <= last; ++i) {
        sum += taps.weight[static_cast<std::size_t>(i + taps.radius)];
    }
    return sum;
}

// Fast, along x: one flat loop per tap over the pixels for which that tap falls inside the source, adding
// into the sums and the weights of those pixels (in tap order, as the reference adds them).
void RenormalisedHorizontalFast(KernelImage const& s, KernelImage const& d, FilterTaps const& taps, int channels,
                                int y, int x0, int x1)
{
    int const r = taps.radius;
    int const sx0 = s.bounds.x;
    int const sx1 = s.bounds.r;
    int const n = x1 - x0;
    float* const out = RowBuffer(static_cast<std::size_t>(n), 0) - x0;     // indexed by x
    float* const weights = RowBuffer(static_cast<std::size_t>(n), 1) - x0; // indexed by x
    // The pixels [first, last) for which the tap of offset o reads a source pixel.
    auto const span = [&](int o, int& first, int& last) {
        first = std::max(x0, sx0 - o);
        last = std::max(first, std::min(x1, sx1 - o));
    };
    std::fill(weights + x0, weights + x1, 0.0f);
    for (int o = -r; o <= r; ++o) {
        float const w = taps.weight[static_cast<std::size_t>(o + r)];
        int first, last;
        span(o, first, last);
        for (int x = first; x < last; ++x) {
            weights[x] += w;
        }
    }
    for (int c = 0; c < channels; ++c) {
        float const* const src = s.row(sx0, y, c) - sx0; // indexed by x
        std::fill(out + x0, out + x1, 0.0f);
        for (int o = -r; o <= r; ++o) {
            float const w = taps.weight[static_cast<std::size_t>(o + r)];
            int first, last;
            span(o, first, last);
            float const* const p = src + o;
            for (int x = first; x < last; ++x) {
                out[x] += w * p[x];
            }
        }
        float* const dst = d.row(x0, y, c) - x0;
        for (int x = x0; x < x1; ++x) {
            dst[x] = weights[x] > 0.0f ? out[x] / weights[x] : 0.0f;
        }
    }
}

// Fast, along y: the rows inside the source are weighted and summed whole; every pixel of the row shares
// their weight sum.
void RenormalisedVerticalFast(KernelImage const& s, KernelImage const& d, FilterTaps const& taps, int channels,
                              int y, int x0, int x1)
{
    int const r = taps.radius;
    int const a = std::max(y - r, s.bounds.y);
    int const b = std::min(y + r, s.bounds.t - 1);
    int const n = x1 - x0;
    float const weights = TapSum(taps, a - y, b - y);
    float* const out = RowBuffer(static_cast<std::size_t>(n), 0);
    for (int c = 0; c < channels; ++c) {
        std::fill(out, out + n, 0.0f);
        for (int row = a; row <= b; ++row) {
            float const w = taps.weight[static_cast<std::size_t>(row - y + r)];
            float const* const p = s.row(x0, row, c);
            for (int i = 0; i < n; ++i) {
                out[i] += w * p[i];
            }
        }
        float* const dst = d.row(x0, y, c);
        for (int i = 0; i < n; ++i) {
            dst[i] = weights > 0.0f ? out[i] / weights : 0.0f;
        }
    }
}

} // namespace

void RenormalisedConvolveRow(KernelImage const& s, KernelImage const& d, FilterTaps const& taps, bool horizontal,
                             int channels, int y, int x0, int x1, KernelPath path)
{
    RunPass(
        s, d, horizontal, channels, x0, x1, path,
        [&] { RenormalisedHorizontalFast(s, d, taps, channels, y, x0, x1); },
        [&] { RenormalisedVerticalFast(s, d, taps, channels, y, x0, x1); },
        [&] { RenormalisedReference(s, d, taps, horizontal, channels, y, x0, x1); });
}

namespace {

// The weight of the mask at (x, y): limited below by 0, 0 for NaN and outside the mask's bounds.
float MaskWeight(KernelImage const& mask, int x, int y)
{
    if (!mask.origin || !mask.bounds.contains(x, y)) {
        return 0.0f;
    }
    float const m = mask.at(x, y, 0);
    return m > 0.0f ? m : 0.0f;
}

// The mask weights of the columns [x0, x1) of row y into out: the part of the row the mask holds is read
// along its row, the rest weighs 0.
void MaskWeightRow(KernelImage const& mask, int y, int x0, int x1, float* out)
{
    bool const rowInMask = mask.origin && y >= mask.bounds.y && y < mask.bounds.t;
    int const a = rowInMask ? std::clamp(mask.bounds.x, x0, x1) : x1;
    int const b = rowInMask ? std::clamp(mask.bounds.r, a, x1) : x1;
    std::fill(out, out + (a - x0), 0.0f);
    if (b > a) {
        float const* const m = mask.row(a, y, 0);
        std::ptrdiff_t const step = mask.pixelStride;
        float* const o = out + (a - x0);
        for (int i = 0; i < b - a; ++i) {
            float const v = m[i * step];
            o[i] = v > 0.0f ? v : 0.0f;
        }
    }
    std::fill(out + (b - x0), out + (x1 - x0), 0.0f);
}

// Reference: every tap reads its sample and mask weight, coordinates clamped into the source.
void MaskedReference(KernelImage const& s, KernelImage const& mask, KernelImage const& d, FilterTaps const& taps,
                     bool horizontal, int channels, int y, int x0, int x1)
{
    int const r = taps.radius;
    for (int x = x0; x < x1; ++x) {
        for (int c = 0; c < channels; ++c) {
            float acc = 0.0f;
            float weights = 0.0f;
            for (int i = -r; i <= r; ++i) {
                int const sx = horizontal ? Clamp(x + i, s.bounds.x, s.bounds.r) : Clamp(x, s.bounds.x, s.bounds.r);
                int const sy = horizontal ? Clamp(y, s.bounds.y, s.bounds.t) : Clamp(y + i, s.bounds.y, s.bounds.t);
                float const w = taps.weight[static_cast<std::size_t>(i + r)] * MaskWeight(mask, sx, sy);
                if (w > 0.0f) {
                    acc += w * s.at(sx, sy, c);
                    weights += w;
                }
            }
            d.at(x, y, c) = weights > 0.0f ? acc / weights : s.at(x, y, c);
        }
    }
}

// Fast, along x: the mask weights of the source row are read once; the pixels whose taps all fall inside the
// source run as one loop per tap (a tap of no weight adds nothing, so a NaN sample under it does not spread);
// the others clamp their taps to the edge.
KRP_VECTOR_CLONES void MaskedHorizontalFast(KernelImage const& s, KernelImage const& mask, KernelImage const& d,
                                                FilterTaps const& taps, int channels, int y, int x0, int x1)
{
    int const r = taps.radius;
    int const sx0 = s.bounds.x;
    int const sx1 = s.bounds.r;
    int const ia = std::clamp(sx0 + r, x0, x1);
    int const ib = std::max(ia, std::min(x1, sx1 - r));
    float* const maskRow = RowBuffer(static_cast<std::size_t>(sx1 - sx0), 1) - sx0; // indexed by x
    float* const acc = RowBuffer(static_cast<std::size_t>(x1 - x0), 0) - x0;
    float* const weights = RowBuffer(static_cast<std::size_t>(x1 - x0), 2) - x0;
    MaskWeightRow(mask, y, sx0, sx1, maskRow + sx0);
    std::fill(weights + ia, weights + ib, 0.0f);
    for (int i = 0; i <= 2 * r; ++i) {
        float const tap = taps.weight[static_cast<std::size_t>(i)];
        float const* const m = maskRow + (i - r);
        for (int x = ia; x < ib; ++x) {
            float const w = tap * m[x];
            weights[x] += w > 0.0f ? w : 0.0f;
        }
    }
    for (int c = 0; c < channels; ++c) {
        float const* const src = s.row(sx0, y, c) - sx0; // indexed by x
        std::fill(acc + ia, acc + ib, 0.0f);
        for (int i = 0; i <= 2 * r; ++i) {
            float const tap = taps.weight[static_cast<std::size_t>(i)];
            float const* const m = maskRow + (i - r);
            float const* const p = src + (i - r);
            for (int x = ia; x < ib; ++x) {
                float const w = tap * m[x];
                acc[x] += KeepIf(w > 0.0f, w * p[x]);
            }
        }
        for (int x = ia; x < ib; ++x) {
            acc[x] = weights[x] > 0.0f ? acc[x] / weights[x] : src[x];
        }
        auto const border = [&](int x) {
            float sum = 0.0f;
            float sumWeights = 0.0f;
            for (int i = -r; i <= r; ++i) {
                int const sx = Clamp(x + i, sx0, sx1);
                float const w = taps.weight[static_cast<std::size_t>(i + r)] * maskRow[sx];
                if (w > 0.0f) {
                    sum += w * src[sx];
                    sumWeights += w;
                }
            }
            acc[x] = sumWeights > 0.0f ? sum / sumWeights : src[x];
        };
        for (int x = x0; x < ia; ++x) {
            border(x);
        }
        for (int x = ib; x < x1; ++x) {
            border(x);
        }
        std::memcpy(d.row(x0, y, c), acc + x0, sizeof(float) * static_cast<std::size_t>(x1 - x0));
    }
}

// Fast, along y: for each tap (rows beyond the source clamped to its edge rows) the mask weights of its row
// are read once and every channel adds the whole row segment.
KRP_VECTOR_CLONES void MaskedVerticalFast(KernelImage const& s, KernelImage const& mask, KernelImage const& d,
                                          FilterTaps const& taps, int channels, int y, int x0, int x1)
{
    int const r = taps.radius;
    int const n = x1 - x0;
    float* const maskRow = RowBuffer(static_cast<std::size_t>(n), 1);
    float* const weights = RowBuffer(static_cast<std::size_t>(n), 2);
    float* const acc = RowBuffer(static_cast<std::size_t>(n) * static_cast<std::size_t>(channels), 0);
    std::fill(weights, weights + n, 0.0f);
    std::fill(acc, acc + static_cast<std::ptrdiff_t>(n) * channels, 0.0f);
    for (int i = -r; i <= r; ++i) {
        int const row = Clamp(y + i, s.bounds.y, s.bounds.t);
        float const tap = taps.weight[static_cast<std::size_t>(i + r)];
        MaskWeightRow(mask, row, x0, x1, maskRow);
        for (int k = 0; k < n; ++k) {
            float const w = tap * maskRow[k];
            weights[k] += w > 0.0f ? w : 0.0f;
        }
        for (int c = 0; c < channels; ++c) {
            float const* const p = s.row(x0, row, c);
            float* const a = acc + static_cast<std::ptrdiff_t>(c) * n;
            for (int k = 0; k < n; ++k) {
                float const w = tap * maskRow[k];
                a[k] += KeepIf(w > 0.0f, w * p[k]);
            }
        }
    }
    for (int c = 0; c < channels; ++c) {
        float const* const a = acc + static_cast<std::ptrdiff_t>(c) * n;
        float const* const own = s.row(x0, y, c);
        float* const dst = d.row(x0, y, c);
        for (int k = 0; k < n; ++k) {
            dst[k] = weights[k] > 0.0f ? a[k] / weights[k] : own[k];
        }
    }
}

} // namespace

void MaskedConvolveRow(KernelImage const& s, KernelImage const& mask, KernelImage const& d, FilterTaps const& taps,
                       bool horizontal, int channels, int y, int x0, int x1, KernelPath path)
{
    RunPass(
        s, d, horizontal, channels, x0, x1, path,
        [&] { MaskedHorizontalFast(s, mask, d, taps, channels, y, x0, x1); },
        [&] { MaskedVerticalFast(s, mask, d, taps, channels, y, x0, x1); },
        [&] { MaskedReference(s, mask, d, taps, horizontal, channels, y, x0, x1); });
}

namespace {

// The window of a sliding mean: the sum of its finite samples and the counts of the others.
struct SlidingWindow {
    double sum = 0.0;
    long nan = 0;
    long positiveInfinity = 0;
    long negativeInfinity = 0;

    void add(float v, long times)
    {
        if (std::isfinite(v)) {
            sum += static_cast<double>(v) * static_cast<double>(times);
        } else if (v != v) {
            nan += times;
        } else if (v > 0.0f) {
            positiveInfinity += times;
        } else {
            negativeInfinity += times;
        }
    }
    void remove(float v) { add(v, -1); }
    // Adds (times 1) or removes (times -1) the samples of another window.
    void add(SlidingWindow const& other, long times)
    {
        sum += other.sum * static_cast<double>(times);
        nan += other.nan * times;
        positiveInfinity += other.positiveInfinity * times;
        negativeInfinity += other.negativeInfinity * times;
    }
    // Adds the entering sample and removes the leaving one: a finite pair by their difference in double.
    void step(float entering, float leaving)
    {
        if (std::isfinite(entering) && std::isfinite(leaving)) {
            sum += static_cast<double>(entering) - static_cast<double>(leaving);
            return;
        }
        add(entering, 1);
        remove(leaving);
    }
    // Adds the samples of the entering window and removes those of the leaving one: the sums by their
    // difference.
    void step(SlidingWindow const& entering, SlidingWindow const& leaving)
    {
        sum += entering.sum - leaving.sum;
        nan += entering.nan - leaving.nan;
        positiveInfinity += entering.positiveInfinity - leaving.positiveInfinity;
        negativeInfinity += entering.negativeInfinity - leaving.negativeInfinity;
    }
    // The mean of a window of 1 / scale samples: NaN, an infinity, or the sum times scale.
    float scaledMean(double scale) const
    {
        return nonFinite() ? nonFiniteMean() : static_cast<float>(sum * scale);
    }
    float mean(double count) const
    {
        return nonFinite() ? nonFiniteMean() : static_cast<float>(sum / count);
    }

private:
    bool nonFinite() const { return nan > 0 || positiveInfinity > 0 || negativeInfinity > 0; }
    float nonFiniteMean() const
    {
        if (nan > 0 || (positiveInfinity > 0 && negativeInfinity > 0)) {
            return std::numeric_limits<float>::quiet_NaN();
        }
        if (positiveInfinity > 0) {
            return std::numeric_limits<float>::infinity();
        }
        return -std::numeric_limits<float>::infinity();
    }
};

// The window of radius r around source position p0 of a line of length n (edges replicated), read by at(i).
template <class At>
SlidingWindow StartWindow(At const& at, int n, int p0, int r)
{
    SlidingWindow w;
    long const lo = static_cast<long>(p0) - r;
    long const hi = static_cast<long>(p0) + r;
    if (lo < 0) {
        w.add(at(0), -lo);
    }
    long const a = std::max(lo, 0L);
    long const b = std::min(hi, static_cast<long>(n) - 1);
    for (long i = a; i <= b; ++i) {
        w.add(at(static_cast<int>(i)), 1);
    }
    if (hi > n - 1) {
        w.add(at(n - 1), hi - (n - 1));
    }
    return w;
}

// Slides the window from around p to around p + 1.
template <class At>
void SlideWindow(SlidingWindow& w, At const& at, int n, int p, int r)
{
    w.remove(at(Clamp(p - r, 0, n)));
    long const next = static_cast<long>(p) + r + 1;
    w.add(at(next >= n ? n - 1 : static_cast<int>(next)), 1);
}

// The differences entering minus leaving sample, in double, of a sliding window of radius r along a line of n
// samples (edges replicated) as it moves from position p to p + 1, for the positions p0, ..., p0 + count - 1,
// into diff. The positions whose both samples lie inside the line run as one flat loop.
KRP_VECTOR_CLONES void WindowSteps(float const* line, long n, long p0, int count, int r, double* diff)
{
    auto const step = [&](int j) {
        long const p = p0 + j;
        long const leaving = std::max(p - r, 0L);
        long const entering = std::min(p + r + 1, n - 1);
        diff[j] = static_cast<double>(line[entering]) - static_cast<double>(line[leaving]);
    };
    // Inside: p - r >= 0 and p + r + 1 <= n - 1.
    int const a = static_cast<int>(std::clamp(static_cast<long>(r) - p0, 0L, static_cast<long>(count)));
    int const b = static_cast<int>(std::clamp(n - r - 1 - p0, static_cast<long>(a), static_cast<long>(count)));
    for (int j = 0; j < a; ++j) {
        step(j);
    }
    float const* const entering = line + (p0 + r + 1);
    float const* const leaving = line + (p0 - r);
    for (int j = a; j < b; ++j) {
        diff[j] = static_cast<double>(entering[j]) - static_cast<double>(leaving[j]);
    }
    for (int j = b; j < count; ++j) {
        step(j);
    }
}

// out[j] = sums[j] x scale as floats, for j in [0, count); false when an output is not finite (told on the bits:
// an all-ones exponent is NaN or infinity, so that the loop vectorises).
KRP_VECTOR_CLONES bool ScaleToFloat(double const* sums, int count, double scale, float* out)
{
    std::uint32_t nonFinite = 0;
    for (int j = 0; j < count; ++j) {
        float const mean = static_cast<float>(sums[j] * scale);
        out[j] = mean;
        nonFinite |= static_cast<std::uint32_t>((std::bit_cast<std::uint32_t>(mean) & 0x7f800000u) == 0x7f800000u);
    }
    return nonFinite == 0;
}

// The sliding sum along Lines contiguous lines of n samples (edges replicated) times scale: count outputs per
// line, for the positions p0, p0 + 1, ..., into out. In blocks of positions: the steps of the windows are
// taken in flat loops, then the lines' running sums advance together by them (the only serial part, their
// additions overlap), then the sums are scaled to floats in flat loops. Answers whether every output is finite: only
// then was every sample of every window finite (a NaN or infinite sample leaves its line's sum non-finite
// from where it entered), so that the running sums are exact to double rounding and the outputs can stand.
template <int Lines>
bool SlidingFiniteLines(float const* const* src, int n, int p0, int count, int r, double scale, float* const* out)
{
    long const lo = static_cast<long>(p0) - r;
    long const hi = static_cast<long>(p0) + r;
    double sum[Lines];
    for (int l = 0; l < Lines; ++l) {
        float const* const line = src[l];
        double total = 0.0;
        if (lo < 0) {
            total += static_cast<double>(line[0]) * static_cast<double>(-lo);
        }
        for (long i = std::max(lo, 0L); i <= std::min(hi, static_cast<long>(n) - 1); ++i) {
            total += line[i];
        }
        if (hi > n - 1) {
            total += static_cast<double>(line[n - 1]) * static_cast<double>(hi - (n - 1));
        }
        sum[l] = total;
    }
    constexpr int kBlock = 256;
    // Each line's block padded by a cache line, so that the serial loop's loads and stores of different lines
    // never lie a multiple of 4 KB apart (which the processor would take for a dependence).
    double block[Lines][kBlock + 8];
    bool finite = true;
    for (int k0 = 0; k0 < count; k0 += kBlock) {
        int const m = std::min(kBlock, count - k0);
        for (int l = 0; l < Lines; ++l) {
            WindowSteps(src[l], n, static_cast<long>(p0) + k0, m, r, block[l]);
        }
        // Each step replaced by the sum before it: the window's sum at that position.
        for (int j = 0; j < m; ++j) {
            for (int l = 0; l < Lines; ++l) {
                double const step = block[l][j];
                block[l][j] = sum[l];
                sum[l] += step;
            }
        }
        for (int l = 0; l < Lines; ++l) {
            finite &= ScaleToFloat(block[l], m, scale, out[l] + k0);
        }
    }
    return finite;
}

// out[i] = sums[i] x scale as floats, then sums[i] += entering[i] - leaving[i], for i in [0, n); false when an
// output is not finite.
KRP_VECTOR_CLONES bool MeanRowAndSlide(double* sums, float const* entering, float const* leaving, int n, double scale,
                                       float* out)
{
    std::uint32_t nonFinite = 0;
    for (int i = 0; i < n; ++i) {
        float const mean = static_cast<float>(sums[i] * scale);
        out[i] = mean;
        nonFinite |= static_cast<std::uint32_t>((std::bit_cast<std::uint32_t>(mean) & 0x7f800000u) == 0x7f800000u);
        sums[i] += static_cast<double>(entering[i]) - static_cast<double>(leaving[i]);
    }
    return nonFinite == 0;
}

// sums[i] = the sum down column a + i of channel c of the source over the window of radius r around the row
// p0 rows above the source's first (edges replicated), for i in [0, width).
KRP_VECTOR_CLONES void PrimeColumnSums(KernelImage const& s, int c, int a, int width, long p0, int r, double* sums)
{
    int const n = s.bounds.height();
    std::fill(sums, sums + width, 0.0);
    auto const addRow = [&](long k, double times) {
        float const* const p = s.row(a, s.bounds.y + static_cast<int>(k), c);
        for (int i = 0; i < width; ++i) {
            sums[i] += times * p[i];
        }
    };
    long const lo = p0 - r;
    long const hi = p0 + r;
    if (lo < 0) {
        addRow(0, static_cast<double>(-lo));
    }
    // The rows inside the source up to four a pass over the sums, added in order (the same sums as one row a
    // pass: times 1 is exact).
    long k = std::max(lo, 0L);
    long const last = std::min(hi, static_cast<long>(n) - 1);
    for (; k + 3 <= last; k += 4) {
        float const* const p0 = s.row(a, s.bounds.y + static_cast<int>(k), c);
        float const* const p1 = s.row(a, s.bounds.y + static_cast<int>(k + 1), c);
        float const* const p2 = s.row(a, s.bounds.y + static_cast<int>(k + 2), c);
        float const* const p3 = s.row(a, s.bounds.y + static_cast<int>(k + 3), c);
        for (int i = 0; i < width; ++i) {
            double sum = sums[i];
            sum += static_cast<double>(p0[i]);
            sum += static_cast<double>(p1[i]);
            sum += static_cast<double>(p2[i]);
            sum += static_cast<double>(p3[i]);
            sums[i] = sum;
        }
    }
    for (; k <= last; ++k) {
        addRow(k, 1.0);
    }
    if (hi > n - 1) {
        addRow(n - 1, static_cast<double>(hi - (n - 1)));
    }
}

// The sliding mean down the columns [x0, x1) of channel c, all columns at once, written to d; false when an
// output is not finite (a window held a NaN or an infinity), and the outputs must be done again.
bool SlidingFiniteColumns(KernelImage const& s, KernelImage const& d, int r, int c, int x0, int x1, int y0, int y1)
{
    int const n = s.bounds.height();
    int const width = x1 - x0;
    auto const sourceRow = [&](long k) { return s.row(x0, s.bounds.y + static_cast<int>(k), c); };
    thread_local std::vector<double> columnSums;
    columnSums.resize(static_cast<std::size_t>(width));
    double* const sums = columnSums.data();
    PrimeColumnSums(s, c, x0, width, y0 - s.bounds.y, r, sums);
    double const scale = 1.0 / (2.0 * r + 1.0);
    // A NaN or infinite sample leaves the sums of its column non-finite from the row where it entered.
    bool finite = true;
    for (int y = y0; y < y1; ++y) {
        long const p = y - s.bounds.y;
        long const leaving = p - r;
        long const entering = p + r + 1;
        finite &= MeanRowAndSlide(sums, sourceRow(entering >= n ? n - 1 : entering),
                                  sourceRow(leaving < 0 ? 0 : leaving), width, scale, d.row(x0, y, c));
    }
    return finite;
}

} // namespace

void SlidingBoxRow(KernelImage const& s, KernelImage const& d, int radius, int channels, int y, int x0, int x1,
                   KernelPath path)
{
    int const r = LimitRadius(radius);
    if (x1 <= x0 || s.bounds.isEmpty()) {
        return;
    }
    if (path == KernelPath::Reference) {
        ConvolveReference(s, d, BoxTaps(r), true, channels, y, x0, x1);
        return;
    }
    int const n = s.bounds.width();
    double const count = 2.0 * r + 1.0;
    double const scale = 1.0 / count;
    int const sy = Clamp(y, s.bounds.y, s.bounds.t);
    int const length = x1 - x0;
    // Up to four channels at once (into row buffers first when a destination row overlaps its source row): a
    // group whose windows hold a NaN or an infinity is done again below, one channel at a time.
    int done = 0;
    if (s.rowsContiguous() && d.rowsContiguous()) {
        // A destination beyond the caches gets its rows from buffers by streaming stores.
        bool const stream = StreamsInto(d);
        for (int c = 0; c < channels; c += 4) {
            int const lines = std::min(4, channels - c);
            float const* src[4];
            float* out[4];
            for (int l = 0; l < lines; ++l) {
                src[l] = s.row(s.bounds.x, sy, c + l);
                float* const target = d.row(x0, y, c + l);
                bool const overlaps = target < src[l] + n && src[l] < target + length;
                out[l] = overlaps   ? RowBuffer(static_cast<std::size_t>(length), l)
                         : stream ? RowBuffer(static_cast<std::size_t>(length), 4 + l)
                                  : target;
            }
            bool finite = false;
            switch (lines) {
            case 1: finite = SlidingFiniteLines<1>(src, n, x0 - s.bounds.x, length, r, scale, out); break;
            case 2: finite = SlidingFiniteLines<2>(src, n, x0 - s.bounds.x, length, r, scale, out); break;
            case 3: finite = SlidingFiniteLines<3>(src, n, x0 - s.bounds.x, length, r, scale, out); break;
            default: finite = SlidingFiniteLines<4>(src, n, x0 - s.bounds.x, length, r, scale, out); break;
            }
            if (!finite) {
                break;
            }
            for (int l = 0; l < lines; ++l) {
                float* const target = d.row(x0, y, c + l);
                bool const overlaps = target < src[l] + n && src[l] < target + length;
                if (out[l] == target) {
                    continue;
                }
                if (overlaps) {
                    std::memcpy(target, out[l], sizeof(float) * static_cast<std::size_t>(length));
                } else {
                    StreamFloats(target, out[l], static_cast<std::size_t>(length));
                }
            }
            done = c + lines;
        }
        if (stream) {
            StoreFence();
        }
    }
    for (int c = done; c < channels; ++c) {
        auto const at = [&](int i) { return s.at(s.bounds.x + i, sy, c); };
        // Every output is computed from the window before it is written, so the source row may be the
        // destination's only through a separate buffer.
        float* const buffer = RowBuffer(static_cast<std::size_t>(x1 - x0), 0);
        SlidingWindow w = StartWindow(at, n, x0 - s.bounds.x, r);
        for (int x = x0; x < x1; ++x) {
            buffer[x - x0] = w.mean(count);
            if (x + 1 < x1) {
                SlideWindow(w, at, n, x - s.bounds.x, r);
            }
        }
        for (int x = x0; x < x1; ++x) {
            d.at(x, y, c) = buffer[x - x0];
        }
    }
}

void SlidingBoxColumns(KernelImage const& s, KernelImage const& d, int radius, int channels, int x0, int x1, int y0,
                       int y1, KernelPath path)
{
    int const r = LimitRadius(radius);
    if (x1 <= x0 || y1 <= y0 || s.bounds.isEmpty()) {
        return;
    }
    if (path == KernelPath::Reference) {
        FilterTaps const taps = BoxTaps(r);
        for (int y = y0; y < y1; ++y) {
            ConvolveReference(s, d, taps, false, channels, y, x0, x1);
        }
        return;
    }
    int const n = s.bounds.height();
    double const count = 2.0 * r + 1.0;
    int const width = x1 - x0;
    // One window per column, advanced row by row so that every step reads and writes whole row segments.
    std::vector<SlidingWindow> windows;
    for (int c = 0; c < channels; ++c) {
        if (s.rowsContiguous() && d.rowsContiguous() && SlidingFiniteColumns(s, d, r, c, x0, x1, y0, y1)) {
            continue;
        }
        windows.resize(static_cast<std::size_t>(width));
        for (int i = 0; i < width; ++i) {
            int const sx = Clamp(x0 + i, s.bounds.x, s.bounds.r);
            auto const at = [&](int k) { return s.at(sx, s.bounds.y + k, c); };
            windows[static_cast<std::size_t>(i)] = StartWindow(at, n, y0 - s.bounds.y, r);
        }
        for (int y = y0; y < y1; ++y) {
            for (int i = 0; i < width; ++i) {
                d.at(x0 + i, y, c) = windows[static_cast<std::size_t>(i)].mean(count);
            }
            if (y + 1 < y1) {
                int const p = y - s.bounds.y;
                int const leaving = s.bounds.y + Clamp(p - r, 0, n);
                long const next = static_cast<long>(p) + r + 1;
                int const entering = s.bounds.y + (next >= n ? n - 1 : static_cast<int>(next));
                for (int i = 0; i < width; ++i) {
                    int const sx = Clamp(x0 + i, s.bounds.x, s.bounds.r);
                    SlidingWindow& w = windows[static_cast<std::size_t>(i)];
                    w.remove(s.at(sx, leaving, c));
                    w.add(s.at(sx, entering, c), 1);
                }
            }
        }
    }
}

namespace {

// SlidingBoxRowsBothWays on the reference path: the reference pass along y over the rows [y0, y1) and the
// source columns [a, b) into a buffer of the calling thread, then the reference pass along x from it.
void ReferenceBoxThroughBand(KernelImage const& s, KernelImage const& d, int r, int channels, int y0, int y1,
                             int x0, int x1, int a, int b)
{
    thread_local std::vector<float> buffer;
    std::size_t const width = static_cast<std::size_t>(b - a);
    std::size_t const plane = width * static_cast<std::size_t>(y1 - y0);
    buffer.resize(plane * static_cast<std::size_t>(channels));
    KernelImage band;
    band.origin = buffer.data();
    band.bounds = Box{a, y0, b, y1};
    band.channels = channels;
    band.pixelStride = 1;
    band.rowStride = static_cast<std::ptrdiff_t>(width);
    band.channelStride = static_cast<std::ptrdiff_t>(plane);
    SlidingBoxColumns(s, band, r, channels, a, b, y0, y1, KernelPath::Reference);
    for (int y = y0; y < y1; ++y) {
        SlidingBoxRow(band, d, r, channels, y, x0, x1, KernelPath::Reference);
    }
}

// The box sums along x start afresh at every multiple of kBoxSumBlock columns of the image's coordinates:
// a window's sum then depends on where its block starts, not on where a band, a row or a tile does, so that
// the sums of column sums, which need not be exact in double, round alike whatever part of the image is
// blurred. The first block a row reaches is taken from its start, the outputs before the row's first
// column left out. Rows 1920 or 3840 wide from column 0 are whole groups of four blocks (MeansOfColumnSums
// takes up to four side by side).
inline constexpr int kBoxSumBlock = 240;

int BlockStartOf(int x)
{
    int const q = x / kBoxSumBlock;
    return (x % kBoxSumBlock < 0 ? q - 1 : q) * kBoxSumBlock;
}

// The means SlidingBoxRowsBothWays gives over the rows [y0, y1) and columns [x0, x1), sample by sample: for
// images whose rows are not contiguous and for the rows whose windows hold a NaN or an infinity. A window per
// source column [a, b) moves down the rows as the column sums do (each step adds the entering sample less the
// leaving one); at each row the windows of the columns (edge columns repeated beyond the source) are summed
// along x in the blocks of kBoxSumBlock columns as MeansOfColumnSums sums them, so that the finite means are
// the same bits: each block's first window summed in order, the second the first plus its step, then each
// position's sum the sum two positions before plus both steps between added together.
void CountedBoxRows(KernelImage const& s, KernelImage const& d, int r, int channels, int y0, int y1, int x0, int x1,
                    int a, int b)
{
    int const n = s.bounds.height();
    double const window = 2.0 * r + 1.0;
    double const scale = 1.0 / (window * window);
    std::vector<SlidingWindow> columns(static_cast<std::size_t>(b - a));
    auto const column = [&](long x) -> SlidingWindow const& {
        return columns[static_cast<std::size_t>(std::clamp<long>(x, a, b - 1) - a)];
    };
    // The window at x + 1 less the one at x.
    auto const stepAt = [&](long x) {
        SlidingWindow step;
        step.step(column(x + r + 1), column(x - r));
        return step;
    };
    for (int c = 0; c < channels; ++c) {
        for (int x = a; x < b; ++x) {
            auto const at = [&](int k) { return s.at(x, s.bounds.y + k, c); };
            columns[static_cast<std::size_t>(x - a)] = StartWindow(at, n, y0 - s.bounds.y, r);
        }
        for (int y = y0; y < y1; ++y) {
            for (int start = BlockStartOf(x0); start < x1; start += kBoxSumBlock) {
                SlidingWindow even;
                for (long x = static_cast<long>(start) - r; x <= static_cast<long>(start) + r; ++x) {
                    even.add(column(x), 1);
                }
                SlidingWindow step = stepAt(start); // from x to x + 1
                SlidingWindow odd = even;
                odd.add(step, 1);
                for (int x = start; x < std::min(x1, start + kBoxSumBlock); x += 2) {
                    if (x >= x0) {
                        d.at(x, y, c) = even.scaledMean(scale);
                    }
                    if (x + 1 >= x0 && x + 1 < x1) {
                        d.at(x + 1, y, c) = odd.scaledMean(scale);
                    }
                    SlidingWindow const middle = stepAt(x + 1);
                    SlidingWindow evenSteps = step;
                    evenSteps.add(middle, 1);
                    step = stepAt(x + 2);
                    SlidingWindow oddSteps = middle;
                    oddSteps.add(step, 1);
                    even.add(evenSteps, 1);
                    odd.add(oddSteps, 1);
                }
            }
            if (y + 1 < y1) {
                long const p = y - s.bounds.y;
                for (int x = a; x < b; ++x) {
                    float const entering = s.at(x, s.bounds.y + static_cast<int>(std::min<long>(p + r + 1, n - 1)), c);
                    float const leaving = s.at(x, s.bounds.y + static_cast<int>(std::max<long>(p - r, 0)), c);
                    columns[static_cast<std::size_t>(x - a)].step(entering, leaving);
                }
            }
        }
    }
}

} // namespace

namespace {

// Two doubles and four floats as the compiler's vector types: the sliding sums along x below advance two
// positions per step; four means are converted to floats at once.
using DoubleVector2 = double __attribute__((vector_size(16)));
using FloatVector4 = StreamedFloats;

inline DoubleVector2 LoadDouble2(double const* p)
{
    DoubleVector2 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// {low[0], low[1], high[0], high[1]} rounded to floats: each pair converted on its own and the halves joined,
// which this processor's vector units do faster than one conversion of four.
inline FloatVector4 FloatsOf(DoubleVector2 low, DoubleVector2 high)
{
#if defined(__SSE2__)
    return _mm_movelh_ps(_mm_cvtpd_ps(low), _mm_cvtpd_ps(high));
#else
    return __builtin_convertvector(__builtin_shufflevector(low, high, 0, 1, 2, 3), FloatVector4);
#endif
}

// The steps of the sums along x of line (a window of `window` sums) from positions j and j + 1 to the next:
// {line[j + window] - line[j], line[j + 1 + window] - line[j + 1]}.
inline DoubleVector2 TwoSteps(double const* line, int j, int window)
{
    return LoadDouble2(line + j + window) - LoadDouble2(line + j);
}

// The sums along x at four positions from j on (MeansOfColumnSums), in pairs.
struct FourSums {
    DoubleVector2 first;
    DoubleVector2 second;
};

// The sums along x at j to j + 3: sums holds those at j and j + 1 and moves on to those at j + 4 and j + 5;
// steps holds the steps from j and j + 1 and moves on to those from j + 4 and j + 5.
inline FourSums NextFourSums(double const* line, int j, int window, DoubleVector2& sums, DoubleVector2& steps)
{
    DoubleVector2 const next = TwoSteps(line, j + 2, window);
    DoubleVector2 const after = TwoSteps(line, j + 4, window);
    FourSums four;
    four.first = sums;
    sums += steps + __builtin_shufflevector(steps, next, 1, 2);
    four.second = sums;
    sums += next + __builtin_shufflevector(next, after, 1, 2);
    steps = after;
    return four;
}

// The box means along x of Lines blocks of column sums, kBoxSumBlock sums apart from sums on: out[l][j] =
// (line[j] + ... + line[j + 2r]) x scale for j in [0, n), line = sums + l kBoxSumBlock, four outputs a step:
// the block's first window summed in order, the second the first plus its step, then each position's sum
// the sum two positions before plus both steps between added together, the even and the odd positions side
// by side in a register (two chains of additions, as the blocks' are: they overlap). The last step may run
// past n (its outputs are left out): a line holds n + 2r + 6 sums. The outputs go out by streaming stores
// when Stream (every out[l] then lies on a 16-byte boundary). Answers whether every output is finite: a NaN
// or infinite sum leaves the running sums non-finite from where it enters (infinities of both signs make NaN),
// and every sum enters them, so it is enough to look at the running sums at the end.
template <int Lines, bool Stream>
KRP_VECTOR_CLONES bool MeansOfColumnSums(double const* sums, int n, int r, double scale, float* const* out)
{
    int const window = 2 * r + 1;
    float* to[Lines];
    DoubleVector2 running[Lines];
    DoubleVector2 steps[Lines];
    for (int l = 0; l < Lines; ++l) {
        double const* const line = sums + l * kBoxSumBlock;
        double total = 0.0;
        for (int k = 0; k < window; ++k) {
            total += line[k];
        }
        to[l] = out[l];
        steps[l] = TwoSteps(line, 0, window);
        running[l] = DoubleVector2{total, total + steps[l][0]};
    }
    DoubleVector2 const scale2{scale, scale};
    int j = 0;
    // A step takes the sums of every block before it scales, converts and stores their means, so that the
    // additions of the next block need not wait behind the conversions in the processor's window.
    for (; j + 4 <= n; j += 4) {
        FourSums four[Lines];
        for (int l = 0; l < Lines; ++l) {
            four[l] = NextFourSums(sums + l * kBoxSumBlock, j, window, running[l], steps[l]);
        }
        for (int l = 0; l < Lines; ++l) {
            FloatVector4 const means = FloatsOf(four[l].first * scale2, four[l].second * scale2);
            if constexpr (Stream) {
                StreamFloat4(to[l] + j, means);
            } else {
                std::memcpy(to[l] + j, &means, sizeof means);
            }
        }
    }
    if (j < n) {
        for (int l = 0; l < Lines; ++l) {
            FourSums const four = NextFourSums(sums + l * kBoxSumBlock, j, window, running[l], steps[l]);
            FloatVector4 const means = FloatsOf(four.first * scale2, four.second * scale2);
            for (int k = 0; k < 4; ++k) {
                if (j + k < n) {
                    to[l][j + k] = means[k];
                }
            }
        }
    }
    bool finite = true;
    for (int l = 0; l < Lines; ++l) {
        finite &= std::isfinite(running[l][0]) && std::isfinite(running[l][1]);
    }
    return finite;
}

// sums[i] += entering[i] - leaving[i], in double, for i in [0, n); ahead[0, n) is fetched into the cache
// meanwhile.
KRP_VECTOR_CLONES void SlideColumnSums(double* sums, float const* entering, float const* leaving, int n,
                                       float const* ahead)
{
    int constexpr kLine = 16; // floats in a cache line
    for (int i0 = 0; i0 < n; i0 += kLine) {
        __builtin_prefetch(ahead + i0);
        int const end = std::min(n, i0 + kLine);
        for (int i = i0; i < end; ++i) {
            sums[i] += static_cast<double>(entering[i]) - static_cast<double>(leaving[i]);
        }
    }
}

// MeansOfColumnSums over Lines blocks.
template <int Lines>
bool MeansOfBlocks(double const* sums, int n, int r, double scale, float* const* out, bool stream)
{
    return stream ? MeansOfColumnSums<Lines, true>(sums, n, r, scale, out)
                  : MeansOfColumnSums<Lines, false>(sums, n, r, scale, out);
}

} // namespace

void SlidingBoxRowsBothWays(KernelImage const& s, KernelImage const& d, int radius, int channels, int y0, int y1,
                            int x0, int x1, KernelPath path)
{
    int const r = LimitRadius(radius);
    if (x1 <= x0 || y1 <= y0 || channels <= 0 || s.bounds.isEmpty()) {
        return;
    }
    // The columns the rows' sums along x read, [first - r, x1 + r] from the first block's start, and the source
    // columns among them, [a, b): beyond them no window reads, and where they end at the source's edge the
    // buffer's edge is that edge.
    int const first = BlockStartOf(x0);
    int const a = static_cast<int>(std::max<long long>(static_cast<long long>(first) - r, s.bounds.x));
    int const b = static_cast<int>(std::min<long long>(static_cast<long long>(x1) + r, s.bounds.r));
    if (path == KernelPath::Reference) {
        ReferenceBoxThroughBand(s, d, r, channels, y0, y1, x0, x1, a, b);
        return;
    }
    if (!s.rowsContiguous() || !d.rowsContiguous()) {
        CountedBoxRows(s, d, r, channels, y0, y1, x0, x1, a, b);
        return;
    }
    // One channel at a time, so that the rows leaving the windows are still in the cache. The column sums (in
    // double) of the columns [first - r, x1 + r]: those of the source's columns [a, b), beyond the source's
    // edges copies of its edge columns' sums (the last ones only read to step past the last window), summed
    // along x in blocks. A mean is its window's sum of the (2r + 1)^2 samples times 1 / (2r + 1)^2.
    int const n = s.bounds.height();
    int const width = x1 - first;
    int const before = static_cast<int>(a - (static_cast<long long>(first) - r));
    int const inside = b - a;
    std::size_t const length = static_cast<std::size_t>(width) + 2 * static_cast<std::size_t>(r) + 6;
    thread_local std::vector<double> columnSums;
    columnSums.resize(length);
    double* const sums = columnSums.data();
    auto const replicateEdges = [&] {
        std::fill(sums, sums + before, sums[before]);
        std::fill(sums + before + inside, sums + length, sums[before + inside - 1]);
    };
    double const window = 2.0 * r + 1.0;
    double const scale = 1.0 / (window * window);
    // A destination beyond the caches gets its rows by streaming stores: straight from the sums where its
    // blocks start on 16-byte boundaries (they lie a multiple of 16 bytes apart), else through a buffer of the
    // row from the first block's start. Straight, the outputs of the first block before x0 go to a buffer.
    bool const stream = StreamsInto(d);
    auto const aligned = [](float const* p) { return reinterpret_cast<std::uintptr_t>(p) % 16 == 0; };
    int const firstInside = first < x0 ? first + kBoxSumBlock : first;
    float* const head = RowBuffer(static_cast<std::size_t>(kBoxSumBlock), 5);
    float* const through = RowBuffer(static_cast<std::size_t>(width), 4);
    for (int c = 0; c < channels; ++c) {
        PrimeColumnSums(s, c, a, inside, y0 - s.bounds.y, r, sums + before);
        replicateEdges();
        for (int y = y0; y < y1; ++y) {
            long const p = y - s.bounds.y;
            float const* const entering = s.row(a, s.bounds.y + static_cast<int>(std::min<long>(p + r + 1, n - 1)), c);
            float const* const leaving = s.row(a, s.bounds.y + static_cast<int>(std::max<long>(p - r, 0)), c);
            float const* const following = s.row(a, s.bounds.y + static_cast<int>(std::min<long>(p + r + 2, n - 1)), c);
            float* const target = d.row(x0, y, c);
            bool const straight = !stream || firstInside >= x1 || aligned(target + (firstInside - x0));
            bool const direct = stream && straight;
            // Unless this is the band's last row, the sums of source columns that no later block reads move
            // down a row after each group of blocks (the blocks of a group read the sums from their start on),
            // while they are still in the cache.
            bool const slides = y + 1 < y1;
            int slid = before;
            auto const slideUpTo = [&](int end) {
                end = std::min(end, before + inside);
                if (slides && end > slid) {
                    SlideColumnSums(sums + slid, entering + (slid - before), leaving + (slid - before), end - slid,
                                    following + (slid - before));
                    slid = end;
                }
            };
            bool finite = true;
            // Up to four whole blocks side by side, the last block alone when it is shorter.
            for (int start = first; start < x1;) {
                int const span = std::min(x1, start + kBoxSumBlock) - start;
                int count = 1;
                while (count < 4 && span == kBoxSumBlock && start + (count + 1) * kBoxSumBlock <= x1) {
                    ++count;
                }
                float* out[4];
                for (int l = 0; l < count; ++l) {
                    int const at = start + l * kBoxSumBlock;
                    out[l] = !straight ? through + (at - first) : at < x0 ? head : target + (at - x0);
                }
                double const* const group = sums + (start - first);
                switch (count) {
                case 1: finite &= MeansOfBlocks<1>(group, span, r, scale, out, direct); break;
                case 2: finite &= MeansOfBlocks<2>(group, span, r, scale, out, direct); break;
                case 3: finite &= MeansOfBlocks<3>(group, span, r, scale, out, direct); break;
                default: finite &= MeansOfBlocks<4>(group, span, r, scale, out, direct); break;
                }
                start += count * kBoxSumBlock;
                if (start < x1) {
                    slideUpTo(start - first);
                }
            }
            if (!finite) {
                // A NaN or an infinity has entered the sums: the rest of the channel's band counts them apart.
                CountedBoxRows(s.channel(c), d.channel(c), r, 1, y, y1, x0, x1, a, b);
                break;
            }
            if (!straight) {
                StreamFloats(target, through + (x0 - first), static_cast<std::size_t>(x1 - x0));
            } else if (first < x0) {
                int const count = std::min(x1, first + kBoxSumBlock) - x0;
                std::memcpy(target, head + (x0 - first), sizeof(float) * static_cast<std::size_t>(count));
            }
            if (slides) {
                slideUpTo(before + inside);
                replicateEdges();
            }
        }
    }
    if (stream) {
        StoreFence();
    }
}

BlurRowBands BlurRowBandsOf(int height, int radius)
{
    int const window = 2 * LimitRadius(radius) + 1;
    int const rows = std::max(kLeastBlurBandRows, 2 * window);
    return {std::clamp(height / rows, 1, kMostBlurBands), std::max(height, 0)};
}

float CentredGaussian(Box const& bounds, float sigma, int x, int y)
{
    double const cx = 0.5 * (static_cast<double>(bounds.x) + bounds.r);
    double const cy = 0.5 * (static_cast<double>(bounds.y) + bounds.t);
    double const dx = x + 0.5 - cx;
    double const dy = y + 0.5 - cy;
    double const d2 = dx * dx + dy * dy;
    double const s = std::fabs(static_cast<double>(sigma));
    if (s == 0.0) {
        return d2 == 0.0 ? 1.0f : 0.0f;
    }
    return static_cast<float>(std::exp(-d2 / (2.0 * s * s)));
}

namespace {

using Kernel::Launch;

void RunConvolution(Launch const& launch, Box const& band, FilterTaps const& taps, bool horizontal)
{
    FilterPass const p = BindFilterPass(launch, band);
    for (int y = p.cut.y; y < p.cut.t; ++y) {
        ConvolveRow(p.s, p.d, taps, horizontal, p.channels, y, p.cut.x, p.cut.r, KernelPath::Fast);
    }
}

void GaussianBand(Launch const& launch, Box const& band, void*)
{
    RunConvolution(launch, band, GaussianTaps(launch.param<float>(1), launch.param<int>(2)), launch.param<bool>(0));
}

// The pixels that the positions [band.y, band.t) of a launch over the destination's first column stand for,
// one position per band of rows (BlurRowBandsOf the extent's height): those bands' rows over the extent's width.
Box RowsOfBands(Box const& band, KernelImage const& d, Int2 const& extent, int radius)
{
    BlurRowBands const bands = BlurRowBandsOf(std::max(extent[1], 0), radius);
    int const first = std::clamp(band.y - d.bounds.y, 0, bands.count);
    int const end = std::clamp(band.t - d.bounds.y, first, bands.count);
    return Box{band.x, d.bounds.y + bands.start(first), band.x + std::max(extent[0], 0), d.bounds.y + bands.start(end)};
}

// Launched over the destination's first column, one position per band of rows (BlurRowBandsOf the given height
// and the radius); each covers its rows over the given width, both passes at once.
void SinglePassGaussianBand(Launch const& launch, Box const& band, void*)
{
    KernelImage const s = ViewOf(launch, 0);
    KernelImage const d = ViewOf(launch, 1);
    FilterTaps const taps = GaussianTaps(launch.param<float>(0), launch.param<int>(1));
    Int2 const& extent = launch.param<Int2>(2);
    int const channels = CutChannels(launch.channels(), {&s, &d});
    Box const cut = CutToImages(RowsOfBands(band, d, extent, taps.radius), {&s, &d});
    if (!cut.isEmpty()) {
        ConvolveRowsBothWays(s, d, taps, channels, cut.y, cut.t, cut.x, cut.r, KernelPath::Fast);
    }
}

void Gaussian3Band(Launch const& launch, Box const& band, void*)
{
    RunConvolution(launch, band, Binomial3Taps(), launch.param<bool>(0));
}

// The box blur launched over the whole image, one band of rows per call: the same sliding sums as the
// line-launched kernel, along each row of the band, or down the band's columns with one window per column
// started at the band's first row. BoxBlur launches it along x only, up to radius 15, in place; down the
// columns every band would start its windows afresh, so its pass along y runs in the line-launched kernel's
// bands of rows.
void NaiveBoxBand(Launch const& launch, Box const& band, void*)
{
    FilterPass const p = BindFilterPass(launch, band);
    if (p.cut.isEmpty()) {
        return;
    }
    int const radius = launch.param<int>(0);
    if (LimitRadius(radius) == 0) {
        RunConvolution(launch, band, BoxTaps(0), launch.param<bool>(1)); // a copy
        return;
    }
    if (launch.param<bool>(1)) {
        for (int y = p.cut.y; y < p.cut.t; ++y) {
            SlidingBoxRow(p.s, p.d, radius, p.channels, y, p.cut.x, p.cut.r, KernelPath::Fast);
        }
    } else {
        SlidingBoxColumns(p.s, p.d, radius, p.channels, p.cut.x, p.cut.r, p.cut.y, p.cut.t, KernelPath::Fast);
    }
}

void MaskedGaussianBand(Launch const& launch, Box const& band, void*)
{
    FilterPass const p = BindFilterPass(launch, band);
    KernelImage const mask = ViewOf(launch, 1);
    FilterTaps const taps = GaussianTaps(launch.param<float>(1), launch.param<int>(2));
    bool const horizontal = launch.param<bool>(0);
    for (int y = p.cut.y; y < p.cut.t; ++y) {
        MaskedConvolveRow(p.s, mask, p.d, taps, horizontal, p.channels, y, p.cut.x, p.cut.r, KernelPath::Fast);
    }
}

void ManagedBorderBand(Launch const& launch, Box const& band, void*)
{
    FilterPass const p = BindFilterPass(launch, band);
    float const sigma = launch.param<float>(1);
    FilterTaps const taps = GaussianTaps(sigma, DefaultGaussianRadius(sigma));
    bool const horizontal = launch.param<bool>(0);
    for (int y = p.cut.y; y < p.cut.t; ++y) {
        RenormalisedConvolveRow(p.s, p.d, taps, horizontal, p.channels, y, p.cut.x, p.cut.r, KernelPath::Fast);
    }
}

// Launched over the destination's first column: along x one position per row, each covering its row over
// the given width; along y one position per band of rows (BlurRowBandsOf the given height), each covering its
// rows over the given width.
void SlidingBoxBand(Launch const& launch, Box const& band, void*)
{
    KernelImage const s = ViewOf(launch, 0);
    KernelImage const d = ViewOf(launch, 1);
    int const radius = launch.param<int>(0);
    bool const horizontal = launch.param<bool>(1);
    Int2 const& extent = launch.param<Int2>(2);
    int const channels = CutChannels(launch.channels(), {&s, &d});
    Box const covered = horizontal ? Box{band.x, band.y, band.x + std::max(extent[0], 0), band.t}
                                   : RowsOfBands(band, d, extent, radius);
    Box const cut = CutToImages(covered, {&s, &d});
    if (cut.isEmpty()) {
        return;
    }
    if (horizontal) {
        for (int y = cut.y; y < cut.t; ++y) {
            SlidingBoxRow(s, d, radius, channels, y, cut.x, cut.r, KernelPath::Fast);
        }
    } else {
        SlidingBoxColumns(s, d, radius, channels, cut.x, cut.r, cut.y, cut.t, KernelPath::Fast);
    }
}

// Launched over the destination's first column, one position per band of rows (BlurRowBandsOf the given
// height); each covers its rows over the given width, both passes at once.
void SinglePassBoxBand(Launch const& launch, Box const& band, void*)
{
    KernelImage const s = ViewOf(launch, 0);
    KernelImage const d = ViewOf(launch, 1);
    int const radius = launch.param<int>(0);
    Int2 const& extent = launch.param<Int2>(1);
    int const channels = CutChannels(launch.channels(), {&s, &d});
    Box const cut = CutToImages(RowsOfBands(band, d, extent, radius), {&s, &d});
    if (!cut.isEmpty()) {
        SlidingBoxRowsBothWays(s, d, radius, channels, cut.y, cut.t, cut.x, cut.r, KernelPath::Fast);
    }
}

struct GaussianSum {
    double sum;
};

void MakeGaussianBand(Launch const& launch, Box const& band, void* partial)
{
    KernelImage const image = ViewOf(launch, 0);
    Box const cut = CutToImages(band, {&image});
    float const sigma = launch.param<float>(0);
    int const channels = CutChannels(launch.channels(), {&image});
    double sum = 0.0;
    for (int y = cut.y; y < cut.t; ++y) {
        for (int x = cut.x; x < cut.r; ++x) {
            float const v = CentredGaussian(image.bounds, sigma, x, y);
            for (int c = 0; c < channels; ++c) {
                image.at(x, y, c) = v;
            }
            sum += v;
        }
    }
    static_cast<GaussianSum*>(partial)->sum += sum;
}

void MakeGaussianFinish(Launch& launch, void const* const* partials, std::size_t count)
{
    double sum = 0.0;
    for (std::size_t i = 0; i < count; ++i) {
        sum += static_cast<GaussianSum const*>(partials[i])->sum;
    }
    launch.setOutput<Float4>(1, Float4{static_cast<float>(sum), 0.0f, 0.0f, 0.0f});
}

struct Registrar {
    Registrar()
    {
        using namespace KRP::Kernels;
        using CodeGen::kParamBool;
        using CodeGen::kParamFloat;
        using CodeGen::kParamInt;
        JIT::KernelDefinition make = MakeDefinition(
            "krpMakeGaussianKernel", MakeGaussianBand,
            {InputParam("krpMakeGaussianKernel", "sigma", kParamFloat),
             OutputParam("krpMakeGaussianKernel", "sum", kParamFloat, 4)},
            0);
        make.partialBytes = sizeof(GaussianSum);
        make.finish = MakeGaussianFinish;
        RegisterKernel(krpMakeGaussianKernel_rpp, make, {{Channels(1)}});
        RegisterKernel(krpGaussianBlurKernel3_rpp,
                       MakeDefinition("krpGaussianBlurKernel3", Gaussian3Band,
                                      {InputParam("krpGaussianBlurKernel3", "horizontal", kParamBool)}),
                       SameChannels(2));
        RegisterKernel(krpGaussianBlurKernel_rpp,
                       MakeDefinition("krpGaussianBlurKernel", GaussianBand,
                                      {InputParam("krpGaussianBlurKernel", "horizontal", kParamBool),
                                       InputParam("krpGaussianBlurKernel", "sigma", kParamFloat),
                                       InputParam("krpGaussianBlurKernel", "radius", kParamInt)}),
                       SameChannels(2));
        RegisterKernel(krpGaussianBlurSinglePassKernel_rpp,
                       MakeDefinition("krpGaussianBlurSinglePassKernel", SinglePassGaussianBand,
                                      {InputParam("krpGaussianBlurSinglePassKernel", "sigma", kParamFloat),
                                       InputParam("krpGaussianBlurSinglePassKernel", "radius", kParamInt),
                                       InputParam("krpGaussianBlurSinglePassKernel", "extent", kParamInt, 2)}),
                       SameChannels(2));
        RegisterKernel(krpMaskedGaussianBlurKernel_rpp,
                       MakeDefinition("krpMaskedGaussianBlurKernel", MaskedGaussianBand,
                                      {InputParam("krpMaskedGaussianBlurKernel", "horizontal", kParamBool),
                                       InputParam("krpMaskedGaussianBlurKernel", "sigma", kParamFloat),
                                       InputParam("krpMaskedGaussianBlurKernel", "radius", kParamInt)}),
                       {{AnyChannels(), Channels(1), SameChannelsAs(0)}});
        RegisterKernel(krpGaussianBlurManagedBoundariesKernel_rpp,
                       MakeDefinition("krpGaussianBlurManagedBoundariesKernel", ManagedBorderBand,
                                      {InputParam("krpGaussianBlurManagedBoundariesKernel", "horizontal", kParamBool),
                                       InputParam("krpGaussianBlurManagedBoundariesKernel", "sigma", kParamFloat)}),
                       SameChannels(2));
        RegisterKernel(krpNaiveBoxBlurKernel_rpp,
                       MakeDefinition("krpNaiveBoxBlurKernel", NaiveBoxBand,
                                      {InputParam("krpNaiveBoxBlurKernel", "radius", kParamInt),
                                       InputParam("krpNaiveBoxBlurKernel", "horizontal", kParamBool)}),
                       SameChannels(2));
        RegisterKernel(krpBoxBlurSinglePassKernel_rpp,
                       MakeDefinition("krpBoxBlurSinglePassKernel", SinglePassBoxBand,
                                      {InputParam("krpBoxBlurSinglePassKernel", "radius", kParamInt),
                                       InputParam("krpBoxBlurSinglePassKernel", "extent", kParamInt, 2)}),
                       SameChannels(2));
        RegisterKernel(krpBoxBlurKernel_rpp,
                       MakeDefinition("krpBoxBlurKernel", SlidingBoxBand,
                                      {InputParam("krpBoxBlurKernel", "radius", kParamInt),
                                       InputParam("krpBoxBlurKernel", "horizontal", kParamBool),
                                       InputParam("krpBoxBlurKernel", "extent", kParamInt, 2)}),
                       SameChannels(2));
    }
};

Registrar const registrar;

} // namespace
} // namespace KRP::Common::Detail
