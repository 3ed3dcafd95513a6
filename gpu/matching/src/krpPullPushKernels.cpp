// The kernels of pull-push hole filling (krpPull and krpPush, and krpPushInto, krpPushTwiceInto and
// krpPullTwice built from them): reference and fast band bodies, and their registration with the framework.

#include "krpPullPushKernels.h"

#include "krpStreamingStores.h"
#include "krpVectorClones.h"

#include "KRP/JIT/KernelDefinition.h"
#include "KRP/JIT/PrecompiledKernels.h"
#include "KRP/Kernel/Launch.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace KRP::Kernels {
KRP::Compute::ProgramSource const krpPull_rpp(KRP::Compute::ProgramSource::HashOfName("krpPull"));
KRP::Compute::ProgramSource const krpPush_rpp(KRP::Compute::ProgramSource::HashOfName("krpPush"));
KRP::Compute::ProgramSource const krpPushInto_rpp(KRP::Compute::ProgramSource::HashOfName("krpPushInto"));
KRP::Compute::ProgramSource const krpPushTwiceInto_rpp(KRP::Compute::ProgramSource::HashOfName("krpPushTwiceInto"));
KRP::Compute::ProgramSource const krpPullTwice_rpp(KRP::Compute::ProgramSource::HashOfName("krpPullTwice"));
} // namespace KRP::Kernels

namespace KRP::PictureBuilder::Detail {

namespace {

using KRP::Kernel::ImageView;
using Box = Zelkor::Math::Rect<int>;

// The pull filter (1, 3, 3, 1) over fine offsets -1 .. 2 from twice the coarse index.
constexpr float kPullTaps[4] = {1.0f, 3.0f, 3.0f, 1.0f};
// A coarse pixel stands for four fine pixels.
constexpr float kPullWeightGain = 4.0f;

// A view addressed relative to its own corner; width and height are what the kernels may touch. A plane may
// hold only the rows of a level from firstRow on (a band's rows kept in a buffer): its view's first row is
// then the level's row firstRow, and the kernels touch no row above it.
struct Plane {
    ImageView const* view;
    int width;
    int height;
    int firstRow = 0;

    float* at(int i, int j, int c) const
    {
        return view->at<float>(view->bounds.x + i, view->bounds.y + j - firstRow, c);
    }
    // Channel c of row j from column 0, for contiguous rows.
    float* row(int j, int c) const { return at(0, j, c); }
};

// An image and its weights over the part both hold.
struct Level {
    Plane image;
    Plane weights;
};

Level MakeLevel(ImageView const& image, ImageView const& weights)
{
    int const w = std::max(0, std::min(image.bounds.width(), weights.bounds.width()));
    int const h = std::max(0, std::min(image.bounds.height(), weights.bounds.height()));
    return {{&image, w, h}, {&weights, w, h}};
}

// Eight floats as the compiler's vector type, at any address, for the row loops that split or interleave
// neighbouring columns. The samples are reached through references (EightAt): a function taking or answering
// such a vector by value would change its calling convention between the AVX2 and the baseline clones.
using Floats8 = float __attribute__((vector_size(32), aligned(alignof(float)), may_alias));
constexpr int kLanes = 8;

inline Floats8 const& EightAt(float const* p)
{
    return *reinterpret_cast<Floats8 const*>(p);
}

inline Floats8& EightAt(float* p)
{
    return *reinterpret_cast<Floats8*>(p);
}

inline float Effective(float w)
{
    return w > 0.0f ? std::min(w, 1.0f) : 0.0f;
}

// Whether v is a number (neither NaN nor an infinity), by its exponent bits, so that row loops vectorise.
inline bool Finite(float v)
{
    std::uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return (bits & 0x7f800000u) != 0x7f800000u;
}

inline int Governing(int c, int weightChannels)
{
    return std::min(c, weightChannels - 1);
}

// Effective weights of pixel (i, j) of a level: a[k] for every weight channel.
void EffectiveWeights(Level const& level, int i, int j, int channels, int weightChannels, float* a)
{
    for (int k = 0; k < weightChannels; ++k) {
        a[k] = Effective(*level.weights.at(i, j, k));
    }
    for (int c = 0; c < channels; ++c) {
        if (!std::isfinite(*level.image.at(i, j, c))) {
            a[Governing(c, weightChannels)] = 0.0f;
        }
    }
}

// a where choose, else b, by the bits (no branch, so that loops vectorise).
inline float Select(bool choose, float a, float b)
{
    std::uint32_t ia;
    std::uint32_t ib;
    std::memcpy(&ia, &a, sizeof ia);
    std::memcpy(&ib, &b, sizeof ib);
    std::uint32_t const mask = 0u - static_cast<std::uint32_t>(choose);
    std::uint32_t const bits = (ia & mask) | (ib & ~mask);
    float out;
    std::memcpy(&out, &bits, sizeof out);
    return out;
}

// a x where a > 0, else +0 (x may be NaN there), by masking the product's bits: no branch, so that loops
// vectorise.
inline float Premultiplied(float a, float x)
{
    float const product = a * x;
    std::uint32_t bits;
    std::memcpy(&bits, &product, sizeof bits);
    bits &= 0u - static_cast<std::uint32_t>(a > 0.0f);
    float out;
    std::memcpy(&out, &bits, sizeof out);
    return out;
}

// All bits set where v is a number (neither NaN nor an infinity), else 0.
inline std::uint32_t FiniteMask(float v)
{
    std::uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return 0u - static_cast<std::uint32_t>((bits & 0x7f800000u) != 0x7f800000u);
}

// EffectiveRow for one weight channel governing C image channels: the weights in one pass over the columns
// and the C rows v[c], then each premultiplied row p[c] (when premultiply is set). Masks instead of branches,
// so that the loops vectorise.
template <int C>
KRP_VECTOR_CLONES void EffectiveRowOneWeight(float const* w, float const* const* v, int n, float* a, float* const* p,
                                             bool premultiply)
{
    float const* const v0 = v[0];
    float const* const v1 = v[C > 1 ? 1 : 0];
    float const* const v2 = v[C > 2 ? 2 : 0];
    float const* const v3 = v[C > 3 ? 3 : 0];
    for (int x = 0; x < n; ++x) {
        std::uint32_t keep = FiniteMask(v0[x]);
        if constexpr (C > 1) {
            keep &= FiniteMask(v1[x]);
        }
        if constexpr (C > 2) {
            keep &= FiniteMask(v2[x]);
        }
        if constexpr (C > 3) {
            keep &= FiniteMask(v3[x]);
        }
        float const weight = Effective(w[x]);
        std::uint32_t bits;
        std::memcpy(&bits, &weight, sizeof bits);
        bits &= keep;
        std::memcpy(&a[x], &bits, sizeof bits);
    }
    for (int c = 0; premultiply && c < C; ++c) {
        float const* const vc = v[c];
        float* const pc = p[c];
        for (int x = 0; x < n; ++x) {
            pc[x] = Premultiplied(a[x], vc[x]);
        }
    }
}

// Effective weights and, when p is not null, premultiplied samples (a x, 0 where a is 0) of n columns, image
// channel c's samples from v[c] and weight channel k's from w[k], into a[k * stride + x] and p[c * stride + x].
KRP_VECTOR_CLONES void EffectiveSpan(float const* const* v, float const* const* w, int n, int channels,
                                     int weightChannels, float* a, float* p, std::ptrdiff_t stride)
{
    if (weightChannels == 1 && channels <= 4) {
        float* pc[4];
        for (int c = 0; c < channels; ++c) {
            pc[c] = p != nullptr ? p + c * stride : nullptr;
        }
        switch (channels) {
        case 1: EffectiveRowOneWeight<1>(w[0], v, n, a, pc, p != nullptr); return;
        case 2: EffectiveRowOneWeight<2>(w[0], v, n, a, pc, p != nullptr); return;
        case 3: EffectiveRowOneWeight<3>(w[0], v, n, a, pc, p != nullptr); return;
        default: EffectiveRowOneWeight<4>(w[0], v, n, a, pc, p != nullptr); return;
        }
    }
    for (int k = 0; k < weightChannels; ++k) {
        float const* const wk = w[k];
        float* const ak = a + k * stride;
        for (int x = 0; x < n; ++x) {
            ak[x] = Effective(wk[x]);
        }
    }
    for (int c = 0; c < channels; ++c) {
        float const* const vc = v[c];
        float* const ak = a + Governing(c, weightChannels) * stride;
        for (int x = 0; x < n; ++x) {
            ak[x] = Finite(vc[x]) ? ak[x] : 0.0f;
        }
    }
    for (int c = 0; p != nullptr && c < channels; ++c) {
        float const* const vc = v[c];
        float const* const ak = a + Governing(c, weightChannels) * stride;
        float* const pc = p + c * stride;
        for (int x = 0; x < n; ++x) {
            pc[x] = Premultiplied(ak[x], vc[x]);
        }
    }
}

// The rows of image channels and weight channels of row j of a level, from column x0 on.
struct RowPointers {
    float const* values[kMaxPullPushChannels];
    float const* weights[kMaxPullPushChannels];

    RowPointers(Level const& level, int j, int x0, int channels, int weightChannels)
    {
        for (int c = 0; c < channels; ++c) {
            values[c] = level.image.row(j, c) + x0;
        }
        for (int k = 0; k < weightChannels; ++k) {
            weights[k] = level.weights.row(j, k) + x0;
        }
    }
};

// EffectiveSpan over columns [x0, x1) of row j of a level with contiguous rows, into a[k * stride + x - x0]
// and p[c * stride + x - x0].
void EffectiveRow(Level const& level, int j, int x0, int x1, int channels, int weightChannels, float* a, float* p,
                  std::ptrdiff_t stride)
{
    RowPointers const row(level, j, x0, channels, weightChannels);
    EffectiveSpan(row.values, row.weights, x1 - x0, channels, weightChannels, a, p, stride);
}

// Sum of the pull taps of coarse index i that fall inside [0, fineSize).
float PullTapSum(int i, int fineSize)
{
    float sum = 0.0f;
    for (int t = 0; t < 4; ++t) {
        int const f = 2 * i - 1 + t;
        if (f >= 0 && f < fineSize) {
            sum += kPullTaps[t];
        }
    }
    return sum;
}

// The two bilinear push taps of fine index x: coarse indices and weights, in ascending index order.
struct PushTaps {
    int index[2];
    float weight[2];
};

PushTaps PushTapsOf(int x)
{
    int const half = x >> 1;
    if ((x & 1) == 0) {
        return {{half - 1, half}, {0.25f, 0.75f}};
    }
    return {{half, half + 1}, {0.75f, 0.25f}};
}

float PushTapSum(PushTaps const& taps, int coarseSize)
{
    float sum = 0.0f;
    for (int t = 0; t < 2; ++t) {
        if (taps.index[t] >= 0 && taps.index[t] < coarseSize) {
            sum += taps.weight[t];
        }
    }
    return sum;
}

// Writes one coarse pixel from its accumulated sums (W per weight channel, P per image channel) and the sum
// of its in-range taps.
void StorePulled(Level const& coarse, int i, int j, float const* W, float const* P, float tapSum, int channels,
                 int weightChannels)
{
    for (int c = 0; c < channels; ++c) {
        float const w = W[Governing(c, weightChannels)];
        *coarse.image.at(i, j, c) = w > 0.0f ? P[c] / w : 0.0f;
    }
    for (int k = 0; k < weightChannels; ++k) {
        *coarse.weights.at(i, j, k) = tapSum > 0.0f ? std::min(1.0f, kPullWeightGain * (W[k] / tapSum)) : 0.0f;
    }
}

// Where a push writes: into the fine level itself (its image and weights), or into an output of the fine
// level's size that receives the pushed image (and the pushed weights, when writesWeights) while the fine
// level stays as it is.
struct PushTarget {
    Plane image;
    Plane weights;
    bool writesWeights;
    bool inPlace;
    // Whether the rows go out by streaming stores (an output beyond the caches, which the push only writes).
    bool streamed;
};

// Mixes one fine pixel with the interpolated coarse sums (W, P) and the sum of the in-range taps into the
// target. a holds the fine pixel's effective weights.
void StorePushed(Level const& fine, PushTarget const& target, int x, int y, float const* a, float const* W,
                 float const* P, float tapSum, int channels, int weightChannels)
{
    for (int c = 0; c < channels; ++c) {
        int const k = Governing(c, weightChannels);
        float const old = *fine.image.at(x, y, c);
        float value = old;
        if (a[k] < 1.0f && W[k] > 0.0f) {
            float const filled = P[c] / W[k];
            value = a[k] > 0.0f ? a[k] * old + (1.0f - a[k]) * filled : filled;
        }
        *target.image.at(x, y, c) = value;
    }
    for (int k = 0; target.writesWeights && k < weightChannels; ++k) {
        float weight = a[k];
        if (a[k] >= 1.0f) {
            weight = 1.0f;
        } else if (W[k] > 0.0f) {
            weight = a[k] + (1.0f - a[k]) * (W[k] / tapSum);
        }
        *target.weights.at(x, y, k) = weight;
    }
}

// A view of rows [0, rows) of channels planes of width floats each, one after the other in storage.
ImageView HeldRowsView(float* storage, int width, int rows, int channels)
{
    ImageView view;
    view.origin = storage;
    view.bounds = Box{0, 0, width, rows};
    view.channels = channels;
    view.type = KRP::Pixel::kDataFloat;
    view.columnStride = 1;
    view.rowStride = width;
    view.channelStride = static_cast<std::ptrdiff_t>(width) * rows;
    return view;
}

// A copy of a level one pixel high or one pixel wide (the coarsest level of a pyramid) in which every pixel
// without effective weight takes the linear interpolation, along the line, of the nearest pixels with weight
// on either side (the nearest one past the last), values and weights alike. A line without any weight stays
// as it is. Filling the coarsest level along its whole length makes every finer level fillable: a push only
// looks at the coarse pixels next to a fine one.
struct FilledLine {
    std::vector<float> storage;
    ImageView image;
    ImageView weights;
};

void FillLine(Level const& level, int channels, int weightChannels, FilledLine& out)
{
    int const width = level.image.width;
    int const height = level.image.height;
    int const n = std::max(width, height);
    auto const pixel = [&](int t) { return width == 1 ? std::pair{0, t} : std::pair{t, 0}; };
    out.storage.assign(static_cast<std::size_t>(n) * (channels + weightChannels), 0.0f);
    out.image = HeldRowsView(out.storage.data(), width, height, channels);
    out.weights =
        HeldRowsView(out.storage.data() + static_cast<std::ptrdiff_t>(n) * channels, width, height, weightChannels);
    float* const values = out.storage.data();
    float* const weights = values + static_cast<std::ptrdiff_t>(n) * channels;

    float a[kMaxPullPushChannels];
    for (int t = 0; t < n; ++t) {
        auto const [i, j] = pixel(t);
        EffectiveWeights(level, i, j, channels, weightChannels, a);
        for (int k = 0; k < weightChannels; ++k) {
            weights[k * n + t] = a[k];
        }
        for (int c = 0; c < channels; ++c) {
            values[c * n + t] = *level.image.at(i, j, c);
        }
    }
    std::vector<int> previous(static_cast<std::size_t>(n)), next(static_cast<std::size_t>(n));
    for (int k = 0; k < weightChannels; ++k) {
        float* const wk = weights + k * n;
        for (int t = 0, last = -1; t < n; ++t) {
            last = wk[t] > 0.0f ? t : last;
            previous[static_cast<std::size_t>(t)] = last;
        }
        for (int t = n - 1, last = -1; t >= 0; --t) {
            last = wk[t] > 0.0f ? t : last;
            next[static_cast<std::size_t>(t)] = last;
        }
        for (int t = 0; t < n; ++t) {
            int const p = previous[static_cast<std::size_t>(t)];
            int const q = next[static_cast<std::size_t>(t)];
            if (wk[t] > 0.0f || (p < 0 && q < 0)) {
                continue;
            }
            int const from = p < 0 ? q : p;
            int const to = q < 0 ? p : q;
            float const f = from == to ? 0.0f : static_cast<float>(t - from) / static_cast<float>(to - from);
            wk[t] = (1.0f - f) * wk[from] + f * wk[to];
            for (int c = 0; c < channels; ++c) {
                if (Governing(c, weightChannels) == k) {
                    values[c * n + t] = (1.0f - f) * values[c * n + from] + f * values[c * n + to];
                }
            }
        }
    }
}

// The band cut to the iteration level, as offsets from its corner.
Box OffsetBand(Box const& band, Plane const& plane)
{
    Box b = band.translated(-plane.view->bounds.x, -plane.view->bounds.y);
    return b.intersect(Box{0, 0, plane.width, plane.height});
}

void PullReference(Level const& fine, Level const& coarse, Box const& b, int channels, int weightChannels)
{
    float a[kMaxPullPushChannels];
    float rowW[kMaxPullPushChannels], rowP[kMaxPullPushChannels];
    float W[kMaxPullPushChannels], P[kMaxPullPushChannels];
    for (int j = b.y; j < b.t; ++j) {
        for (int i = b.x; i < b.r; ++i) {
            std::fill_n(W, weightChannels, 0.0f);
            std::fill_n(P, channels, 0.0f);
            for (int ty = 0; ty < 4; ++ty) {
                int const fy = 2 * j - 1 + ty;
                if (fy < 0 || fy >= fine.image.height) {
                    continue;
                }
                std::fill_n(rowW, weightChannels, 0.0f);
                std::fill_n(rowP, channels, 0.0f);
                for (int tx = 0; tx < 4; ++tx) {
                    int const fx = 2 * i - 1 + tx;
                    if (fx < 0 || fx >= fine.image.width) {
                        continue;
                    }
                    EffectiveWeights(fine, fx, fy, channels, weightChannels, a);
                    for (int k = 0; k < weightChannels; ++k) {
                        rowW[k] += kPullTaps[tx] * a[k];
                    }
                    for (int c = 0; c < channels; ++c) {
                        float const ak = a[Governing(c, weightChannels)];
                        rowP[c] += kPullTaps[tx] * (ak > 0.0f ? ak * *fine.image.at(fx, fy, c) : 0.0f);
                    }
                }
                for (int k = 0; k < weightChannels; ++k) {
                    W[k] += kPullTaps[ty] * rowW[k];
                }
                for (int c = 0; c < channels; ++c) {
                    P[c] += kPullTaps[ty] * rowP[c];
                }
            }
            float const tapSum = PullTapSum(i, fine.image.width) * PullTapSum(j, fine.image.height);
            StorePulled(coarse, i, j, W, P, tapSum, channels, weightChannels);
        }
    }
}

// dst[i] = the pull filter over src[2 i .. 2 i + 3] for i in [0, n). Eight outputs at a time: the even and
// odd samples from src[2 i] and from src[2 i + 2] are split by shuffles within halves of eight lanes (outputs in
// the lane order 0 1 4 5 2 3 6 7, put in order by one more shuffle), where the compiler's own vectorisation of
// the strided reads permutes across the halves, at about three times the cost. Each output is the same sum,
// in the same order, as the scalar loop's.
KRP_VECTOR_CLONES void FilterPullSpan(float const* src, int n, float* dst)
{
    int i = 0;
    for (; i + kLanes <= n; i += kLanes) {
        float const* const s = src + 2 * i;
        Floats8 const first = EightAt(s);
        Floats8 const second = EightAt(s + kLanes);
        Floats8 const shiftedFirst = EightAt(s + 2);
        Floats8 const shiftedSecond = EightAt(s + 2 + kLanes);
        Floats8 const s0 = __builtin_shufflevector(first, second, 0, 2, 8, 10, 4, 6, 12, 14);
        Floats8 const s1 = __builtin_shufflevector(first, second, 1, 3, 9, 11, 5, 7, 13, 15);
        Floats8 const s2 = __builtin_shufflevector(shiftedFirst, shiftedSecond, 0, 2, 8, 10, 4, 6, 12, 14);
        Floats8 const s3 = __builtin_shufflevector(shiftedFirst, shiftedSecond, 1, 3, 9, 11, 5, 7, 13, 15);
        Floats8 const sum = 0.0f + kPullTaps[0] * s0 + kPullTaps[1] * s1 + kPullTaps[2] * s2 + kPullTaps[3] * s3;
        EightAt(dst + i) = __builtin_shufflevector(sum, sum, 0, 1, 4, 5, 2, 3, 6, 7);
    }
    for (; i < n; ++i) {
        float const* const s = src + 2 * i;
        dst[i] = 0.0f + kPullTaps[0] * s[0] + kPullTaps[1] * s[1] + kPullTaps[2] * s[2] + kPullTaps[3] * s[3];
    }
}

// acc[i] = 0 + h[0] rows[0][i] + ... + h[count - 1] rows[count - 1][i], summed from left to right (the same
// bits as clearing acc and adding each scaled row in turn), for 0 to 4 rows in one pass.
KRP_VECTOR_CLONES void WeightedRowSum(float const* const* rows, float const* h, int count, int n, float* acc)
{
    float const* const r0 = rows[0];
    float const* const r1 = rows[1];
    float const* const r2 = rows[2];
    float const* const r3 = rows[3];
    switch (count) {
    case 0: std::fill(acc, acc + n, 0.0f); return;
    case 1:
        for (int i = 0; i < n; ++i) {
            acc[i] = 0.0f + h[0] * r0[i];
        }
        return;
    case 2:
        for (int i = 0; i < n; ++i) {
            acc[i] = 0.0f + h[0] * r0[i] + h[1] * r1[i];
        }
        return;
    case 3:
        for (int i = 0; i < n; ++i) {
            acc[i] = 0.0f + h[0] * r0[i] + h[1] * r1[i] + h[2] * r2[i];
        }
        return;
    default:
        for (int i = 0; i < n; ++i) {
            acc[i] = 0.0f + h[0] * r0[i] + h[1] * r1[i] + h[2] * r2[i] + h[3] * r3[i];
        }
        return;
    }
}

// The weighted sum of up to four rows of n samples into acc, computed in one pass when finished; the rows
// must stay unchanged until then.
class RowSum {
public:
    RowSum(float* acc, int n) : _acc(acc), _n(n) {}
    void add(float h, float const* row)
    {
        _rows[_count] = row;
        _weights[_count] = h;
        ++_count;
    }
    void finish() const { WeightedRowSum(_rows, _weights, _count, _n, _acc); }

private:
    float* _acc;
    int _n;
    int _count = 0;
    float const* _rows[4] = {};
    float _weights[4] = {};
};

// out[i] = p[i] / w[i] where w[i] > 0, else 0, for i in [0, n).
KRP_VECTOR_CLONES void NormalisedRow(float const* p, float const* w, int n, float* out)
{
    for (int i = 0; i < n; ++i) {
        out[i] = Select(w[i] > 0.0f, p[i] / w[i], 0.0f);
    }
}

// The pulled weight of coarse columns [0, n) from their weight sums w[i] and tap sums tapSumX[i] x tapSumY.
KRP_VECTOR_CLONES void PulledWeightRow(float const* w, float const* tapSumX, float tapSumY, int n, float* out)
{
    for (int i = 0; i < n; ++i) {
        float const tapSum = tapSumX[i] * tapSumY;
        out[i] = Select(tapSum > 0.0f, std::min(1.0f, kPullWeightGain * (w[i] / tapSum)), 0.0f);
    }
}

// The fast pull's work over coarse columns [bx, br): the effective weights and premultiplied samples of a fine
// row filtered along the row (filter), and a coarse row from the filtered fine rows under it (storeCoarseRow).
// A filtered row holds filteredSize() floats: n columns of each weight channel, then of each image channel.
class PullRows {
public:
    PullRows(int fineWidth, int bx, int br, int channels, int weightChannels)
        : _fineWidth(fineWidth),
          _bx(bx),
          _n(br - bx),
          _x0(std::max(0, 2 * bx - 1)),
          _span(std::max(0, std::min(fineWidth, 2 * (br - 1) + 3) - _x0)),
          _channels(channels),
          _weightChannels(weightChannels),
          _rows(channels + weightChannels),
          // a | p for the fine row being filtered; accW | accP for a coarse row; the tap sums of its columns.
          // Every part is written before it is read.
          _buffer(new float[static_cast<std::size_t>(_rows * _span + _rows * _n + _n)])
    {
        _a = _buffer.get();
        _p = _a + _weightChannels * _span;
        _accW = _p + _channels * _span;
        _tapSumX = _accW + _rows * _n;
        for (int i = 0; i < _n; ++i) {
            _tapSumX[i] = PullTapSum(_bx + i, _fineWidth);
        }
        // Coarse columns [_ia, _ib) have all four taps inside the fine row.
        _ia = _n;
        _ib = _n;
        for (int i = 0; i < _n; ++i) {
            int const first = 2 * (_bx + i) - 1;
            bool const inside = first >= 0 && first + 3 < _fineWidth;
            if (inside && _ia == _n) {
                _ia = i;
            }
            if (!inside && _ia < _n && _ib == _n) {
                _ib = i;
            }
        }
    }

    // The first fine column a filtered row reads.
    int x0() const { return _x0; }
    std::ptrdiff_t filteredSize() const { return static_cast<std::ptrdiff_t>(_rows) * _n; }

    // Filters one fine row, image channel c's samples from values[c] and weight channel k's from weights[k]
    // (both from column x0()), into filtered.
    void filter(float const* const* values, float const* const* weights, float* filtered)
    {
        EffectiveSpan(values, weights, static_cast<int>(_span), _channels, _weightChannels, _a, _p, _span);
        for (int r = 0; r < _rows; ++r) {
            filterRow(_a + r * _span, filtered + r * _n);
        }
    }

    // Writes coarse row j, over the band's columns, from filtered[t], the filtered fine row 2 j - 1 + t (null
    // for a row outside the fine level's fineHeight rows).
    void storeCoarseRow(int j, float const* const* filtered, int fineHeight, Level const& coarse)
    {
        RowSum sum(_accW, _rows * _n);
        for (int t = 0; t < 4; ++t) {
            if (filtered[t] != nullptr) {
                sum.add(kPullTaps[t], filtered[t]);
            }
        }
        sum.finish();
        float const* const accP = _accW + _weightChannels * _n;
        float const tapSumY = PullTapSum(j, fineHeight);
        for (int c = 0; c < _channels; ++c) {
            NormalisedRow(accP + c * _n, _accW + Governing(c, _weightChannels) * _n, _n,
                          coarse.image.row(j, c) + _bx);
        }
        for (int k = 0; k < _weightChannels; ++k) {
            PulledWeightRow(_accW + k * _n, _tapSumX, tapSumY, _n, coarse.weights.row(j, k) + _bx);
        }
    }

private:
    // The horizontal filter of one fine row (from column x0()) into the n coarse columns.
    void filterRow(float const* src, float* dst) const
    {
        auto const edge = [&](int i) {
            int const first = 2 * (_bx + i) - 1;
            float sum = 0.0f;
            for (int t = 0; t < 4; ++t) {
                int const f = first + t;
                if (f >= 0 && f < _fineWidth) {
                    sum += kPullTaps[t] * src[f - _x0];
                }
            }
            dst[i] = sum;
        };
        for (int i = 0; i < _ia; ++i) {
            edge(i);
        }
        if (_ia < _ib) {
            FilterPullSpan(src + (2 * (_bx + _ia) - 1 - _x0), _ib - _ia, dst + _ia);
        }
        for (int i = _ib; i < _n; ++i) {
            edge(i);
        }
    }

    int _fineWidth;
    int _bx;
    int _n;
    int _x0;
    std::ptrdiff_t _span;
    int _channels;
    int _weightChannels;
    int _rows;
    std::unique_ptr<float[]> _buffer;
    float* _a;
    float* _p;
    float* _accW;
    float* _tapSumX;
    int _ia;
    int _ib;
};

// Each fine row is read by two coarse rows: its filtered row is kept for the second (four rows kept, one slot
// per fine row modulo 4).
void PullFast(Level const& fine, Level const& coarse, Box const& b, int channels, int weightChannels)
{
    PullRows pull(fine.image.width, b.x, b.r, channels, weightChannels);
    constexpr int kSlots = 4;
    std::unique_ptr<float[]> const slots(new float[static_cast<std::size_t>(kSlots * pull.filteredSize())]);
    int slotRow[kSlots] = {-1, -1, -1, -1};
    for (int j = b.y; j < b.t; ++j) {
        float const* filtered[4] = {};
        for (int ty = 0; ty < 4; ++ty) {
            int const fy = 2 * j - 1 + ty;
            if (fy < 0 || fy >= fine.image.height) {
                continue;
            }
            int const slot = fy % kSlots;
            float* const row = slots.get() + slot * pull.filteredSize();
            if (slotRow[slot] != fy) {
                RowPointers const pointers(fine, fy, pull.x0(), channels, weightChannels);
                pull.filter(pointers.values, pointers.weights, row);
                slotRow[slot] = fy;
            }
            filtered[ty] = row;
        }
        pull.storeCoarseRow(j, filtered, fine.image.height, coarse);
    }
}

void PushReference(Level const& coarse, Level const& fine, PushTarget const& target, Box const& b, int channels,
                   int weightChannels)
{
    float a[kMaxPullPushChannels], ac[kMaxPullPushChannels];
    float colW[kMaxPullPushChannels], colP[kMaxPullPushChannels];
    float W[kMaxPullPushChannels], P[kMaxPullPushChannels];
    for (int y = b.y; y < b.t; ++y) {
        PushTaps const ty = PushTapsOf(y);
        float const tapSumY = PushTapSum(ty, coarse.image.height);
        for (int x = b.x; x < b.r; ++x) {
            PushTaps const tx = PushTapsOf(x);
            std::fill_n(W, weightChannels, 0.0f);
            std::fill_n(P, channels, 0.0f);
            for (int s = 0; s < 2; ++s) {
                int const cx = tx.index[s];
                if (cx < 0 || cx >= coarse.image.width) {
                    continue;
                }
                std::fill_n(colW, weightChannels, 0.0f);
                std::fill_n(colP, channels, 0.0f);
                for (int t = 0; t < 2; ++t) {
                    int const cy = ty.index[t];
                    if (cy < 0 || cy >= coarse.image.height) {
                        continue;
                    }
                    EffectiveWeights(coarse, cx, cy, channels, weightChannels, ac);
                    for (int k = 0; k < weightChannels; ++k) {
                        colW[k] += ty.weight[t] * ac[k];
                    }
                    for (int c = 0; c < channels; ++c) {
                        float const akc = ac[Governing(c, weightChannels)];
                        colP[c] += ty.weight[t] * (akc > 0.0f ? akc * *coarse.image.at(cx, cy, c) : 0.0f);
                    }
                }
                for (int k = 0; k < weightChannels; ++k) {
                    W[k] += tx.weight[s] * colW[k];
                }
                for (int c = 0; c < channels; ++c) {
                    P[c] += tx.weight[s] * colP[c];
                }
            }
            EffectiveWeights(fine, x, y, channels, weightChannels, a);
            StorePushed(fine, target, x, y, a, W, P, PushTapSum(tx, coarse.image.width) * tapSumY, channels,
                        weightChannels);
        }
    }
}

// The taps of the fine columns of a push: for column i, the coarse indices i0[i] and i1[i] (from the first
// coarse column read) with weights t0[i] and t1[i] (0 for a tap outside the coarse level, whose index is then 0).
struct PushColumnTaps {
    int const* i0;
    int const* i1;
    float const* t0;
    float const* t1;
};

// The fine columns [pairsBegin, pairsEnd) (an even count, starting at an even column) whose two taps both fall
// inside the coarse level, and the coarse column of the first's second tap, relative to the first column read.
struct PushInterior {
    int pairsBegin = 0;
    int pairsEnd = 0;
    int coarse = 0;
};

// up[i] = 0 + t0[i] row[i0[i]] + t1[i] row[i1[i]] for fine columns i in [0, n): the interior pairs of columns in
// a loop over coarse columns without index arrays (so that it vectorises), the others through the tap arrays.
KRP_VECTOR_CLONES void UpsampleRow(float const* row, PushColumnTaps const& taps, PushInterior const& interior, int n,
                                   float* up)
{
    auto const byTaps = [&](int i) { up[i] = 0.0f + taps.t0[i] * row[taps.i0[i]] + taps.t1[i] * row[taps.i1[i]]; };
    for (int i = 0; i < interior.pairsBegin; ++i) {
        byTaps(i);
    }
    float* const u = up + interior.pairsBegin;
    float const* const w = row + interior.coarse;
    int const pairs = (interior.pairsEnd - interior.pairsBegin) / 2;
    int k = 0;
    // Eight pairs at a time, the even and the odd columns interleaved by shuffles (the strided stores the
    // compiler would make of the loop below permute across halves of eight lanes).
    for (; k + kLanes <= pairs; k += kLanes) {
        Floats8 const before = EightAt(w + k - 1);
        Floats8 const centre = EightAt(w + k);
        Floats8 const after = EightAt(w + k + 1);
        Floats8 const even = 0.0f + 0.25f * before + 0.75f * centre;
        Floats8 const odd = 0.0f + 0.75f * centre + 0.25f * after;
        EightAt(u + 2 * k) = __builtin_shufflevector(even, odd, 0, 8, 1, 9, 2, 10, 3, 11);
        EightAt(u + 2 * k + kLanes) = __builtin_shufflevector(even, odd, 4, 12, 5, 13, 6, 14, 7, 15);
    }
    for (; k < pairs; ++k) {
        u[2 * k] = 0.0f + 0.25f * w[k - 1] + 0.75f * w[k];
        u[2 * k + 1] = 0.0f + 0.75f * w[k] + 0.25f * w[k + 1];
    }
    for (int i = interior.pairsEnd; i < n; ++i) {
        byTaps(i);
    }
}

// The pushed value of a fine sample old of effective weight a from the interpolated coarse sums W and P: old
// where a >= 1 or W is not positive, else old mixed with the coarse value P / W by a (the coarse value alone
// where a is 0, so that an old value that is not a number is dropped).
inline float PushedSample(float old, float a, float W, float P)
{
    float const filled = P / W;
    float const mixed = Select(a > 0.0f, a * old + (1.0f - a) * filled, filled);
    return Select((a >= 1.0f) | !(W > 0.0f), old, mixed);
}

// out[i] = PushedSample(v[i], ak[i], W[i], P[i]) for i in [0, n). out may be v (a push in place).
KRP_VECTOR_CLONES void PushChannelRow(float const* W, float const* P, float const* ak, int n, float const* v,
                                      float* out)
{
    for (int i = 0; i < n; ++i) {
        out[i] = PushedSample(v[i], ak[i], W[i], P[i]);
    }
}

// The boundary the streaming stores of a row start from.
constexpr std::uintptr_t kStreamAlignment = 32;

// PushChannelRow into out (which overlaps no input) by streaming stores, which do not read out's lines first:
// the columns before out's first 32-byte boundary and after its last one by plain stores, those between eight a
// step with the compiler's vector types (PushedSample lane by lane, the same bits). The caller fences the stores.
KRP_VECTOR_CLONES void StreamPushChannelRow(float const* W, float const* P, float const* ak, int n, float const* v,
                                            float* out)
{
    int i = 0;
    for (; i < n && reinterpret_cast<std::uintptr_t>(out + i) % kStreamAlignment != 0; ++i) {
        out[i] = PushedSample(v[i], ak[i], W[i], P[i]);
    }
    Floats8 const zero{};
    Floats8 const one = zero + 1.0f;
    for (; i + kLanes <= n; i += kLanes) {
        Floats8 const w = EightAt(W + i);
        Floats8 const a = EightAt(ak + i);
        Floats8 const old = EightAt(v + i);
        Floats8 const filled = EightAt(P + i) / w;
        Floats8 const mixed = a > zero ? a * old + (one - a) * filled : filled;
        Floats8 const pushed = (a >= one) | ~(w > zero) ? old : mixed;
        KRP::Common::Detail::StreamFloat4(out + i, __builtin_shufflevector(pushed, pushed, 0, 1, 2, 3));
        KRP::Common::Detail::StreamFloat4(out + i + 4, __builtin_shufflevector(pushed, pushed, 4, 5, 6, 7));
    }
    for (; i < n; ++i) {
        out[i] = PushedSample(v[i], ak[i], W[i], P[i]);
    }
}

// The pushed weight of fine columns [0, n): 1 where known, else grown by the interpolated coarse weight W[i].
KRP_VECTOR_CLONES void PushWeightRow(float const* W, float const* ak, float const* tapSumX, float tapSumY, int n,
                                     float* out)
{
    for (int i = 0; i < n; ++i) {
        float const a = ak[i];
        float const grown = a + (1.0f - a) * (W[i] / (tapSumX[i] * tapSumY));
        out[i] = Select(a >= 1.0f, 1.0f, Select(W[i] > 0.0f, grown, a));
    }
}

// Whether every one of the n effective weights is 1, by a count, so that the loop vectorises.
KRP_VECTOR_CLONES bool AllKnown(float const* a, int n)
{
    int count = 0;
    for (int i = 0; i < n; ++i) {
        count += a[i] >= 1.0f ? 1 : 0;
    }
    return count == n;
}

void PushFast(Level const& coarse, Level const& fine, PushTarget const& target, Box const& b, int channels,
              int weightChannels)
{
    int const coarseWidth = coarse.image.width;
    int const n = b.width();
    int const c0 = std::max(0, (b.x - 1) >> 1);
    int const c1 = std::min(coarseWidth, (b.r >> 1) + 1);
    std::ptrdiff_t const span = std::max(0, c1 - c0);
    int const rows = channels + weightChannels;

    // Each coarse row is read by up to four fine rows: its effective weights and premultiplied samples (ac | pc)
    // are kept for the next ones (three rows kept, one slot per coarse row modulo 3). Then colW | colP blended
    // over the coarse rows; upW | upP interpolated along the fine row; a for the fine row; per fine column the
    // two coarse taps (index from c0, weight 0 for a tap outside the coarse level; set outside the interior
    // pairs only, which UpsampleRow reads without them) and their sum. Every part is written before it is
    // read.
    constexpr int kSlots = 3;
    std::size_t const size =
        static_cast<std::size_t>((kSlots + 1) * rows * span + rows * n + weightChannels * n + 3 * n);
    std::unique_ptr<float[]> const buffer(new float[size]);
    float* const slots = buffer.get();
    int slotRow[kSlots] = {-1, -1, -1};
    float* const colW = slots + kSlots * rows * span;
    float* const colP = colW + weightChannels * span;
    float* const upW = colP + channels * span;
    float* const upP = upW + weightChannels * n;
    float* const a = upP + channels * n;
    float* const tapWeight0 = a + weightChannels * n;
    float* const tapWeight1 = tapWeight0 + n;
    float* const tapSumX = tapWeight1 + n;
    // Fine columns 2h and 2h + 1 read coarse columns h - 1, h and h + 1: both inside for 1 <= h < width - 1.
    int const firstPair = std::max((b.x + 1) >> 1, 1);
    int const endPair = std::max(firstPair, std::min(b.r >> 1, coarseWidth - 1));
    int const pairsBegin = std::min(2 * firstPair - b.x, n); // a band one column wide may hold no pair
    PushInterior const interior{pairsBegin, std::min(n, std::max(pairsBegin, 2 * endPair - b.x)), firstPair - c0};
    // The interior pairs' taps are both inside (their sum is 1) and UpsampleRow needs no arrays for them.
    std::vector<int> tapIndex(static_cast<std::size_t>(2 * n), 0);
    std::fill(tapSumX + interior.pairsBegin, tapSumX + interior.pairsEnd, 1.0f);
    auto const setTaps = [&](int i) {
        PushTaps const tx = PushTapsOf(b.x + i);
        float* const weights[2] = {tapWeight0, tapWeight1};
        for (int t = 0; t < 2; ++t) {
            bool const inside = tx.index[t] >= 0 && tx.index[t] < coarseWidth;
            weights[t][i] = inside ? tx.weight[t] : 0.0f;
            tapIndex[static_cast<std::size_t>(t * n + i)] = inside ? tx.index[t] - c0 : 0;
        }
        tapSumX[i] = PushTapSum(tx, coarseWidth);
    };
    for (int i = 0; i < interior.pairsBegin; ++i) {
        setTaps(i);
    }
    for (int i = interior.pairsEnd; i < n; ++i) {
        setTaps(i);
    }
    PushColumnTaps const taps{tapIndex.data(), tapIndex.data() + n, tapWeight0, tapWeight1};

    for (int y = b.y; y < b.t; ++y) {
        EffectiveRow(fine, y, b.x, b.r, channels, weightChannels, a, nullptr, n);
        bool const known = AllKnown(a, weightChannels * n);
        if (known || span == 0) {
            for (int k = 0; target.writesWeights && k < weightChannels; ++k) {
                float* const w = target.weights.row(y, k) + b.x;
                float const* const ak = a + k * n;
                std::copy(ak, ak + n, w);
            }
            for (int c = 0; !target.inPlace && c < channels; ++c) {
                float const* const v = fine.image.row(y, c) + b.x;
                float* const out = target.image.row(y, c) + b.x;
                if (target.streamed) {
                    KRP::Common::Detail::StreamFloats(out, v, static_cast<std::size_t>(n));
                } else {
                    std::copy(v, v + n, out);
                }
            }
            continue;
        }

        PushTaps const ty = PushTapsOf(y);
        RowSum sum(colW, static_cast<int>(rows * span));
        for (int t = 0; t < 2; ++t) {
            int const cy = ty.index[t];
            if (cy < 0 || cy >= coarse.image.height) {
                continue;
            }
            int const slot = cy % kSlots;
            float* const ac = slots + slot * rows * span;
            if (slotRow[slot] != cy) {
                EffectiveRow(coarse, cy, c0, c1, channels, weightChannels, ac, ac + weightChannels * span, span);
                slotRow[slot] = cy;
            }
            sum.add(ty.weight[t], ac);
        }
        sum.finish();
        float const tapSumY = PushTapSum(ty, coarse.image.height);
        for (int r = 0; r < rows; ++r) {
            UpsampleRow(colW + r * span, taps, interior, n, upW + r * n);
        }

        for (int c = 0; c < channels; ++c) {
            int const k = Governing(c, weightChannels);
            float* const out = target.image.row(y, c) + b.x;
            if (target.streamed) {
                StreamPushChannelRow(upW + k * n, upP + c * n, a + k * n, n, fine.image.row(y, c) + b.x, out);
            } else {
                PushChannelRow(upW + k * n, upP + c * n, a + k * n, n, fine.image.row(y, c) + b.x, out);
            }
        }
        for (int k = 0; target.writesWeights && k < weightChannels; ++k) {
            PushWeightRow(upW + k * n, a + k * n, tapSumX, tapSumY, n, target.weights.row(y, k) + b.x);
        }
    }
    if (target.streamed) {
        KRP::Common::Detail::StoreFence();
    }
}

// Whether an output written by a push goes out by streaming stores: its rows are contiguous and it is at
// least as large as the image operations' frames that do (KRP::Common::Detail::kStreamingBytes).
bool Streams(ImageView const& output)
{
    auto const extent = [](int v) { return static_cast<std::size_t>(std::max(v, 0)); };
    std::size_t const bytes =
        extent(output.bounds.width()) * extent(output.bounds.height()) * extent(output.channels) * sizeof(float);
    return output.rowsContiguous() && bytes >= KRP::Common::Detail::kStreamingBytes;
}

bool AllContiguous(std::initializer_list<ImageView const*> views)
{
    return std::all_of(views.begin(), views.end(), [](ImageView const* v) { return v->rowsContiguous(); });
}

int CutChannels(int channels, ImageView const& a, ImageView const& b)
{
    return std::clamp(std::min({channels, a.channels, b.channels}), 0, kMaxPullPushChannels);
}

int WeightChannels(ImageView const& a, ImageView const& b)
{
    return std::clamp(std::min(a.channels, b.channels), 0, kMaxPullPushChannels);
}

// The push of band b (offsets in the target) from coarse, the coarsest level of a pyramid first filled along
// its line.
void PushOver(Level coarse, Level const& fine, PushTarget const& target, Box const& b, int channels,
              int weightChannels, bool fast)
{
    FilledLine line;
    if ((coarse.image.width == 1 || coarse.image.height == 1) && coarse.image.width * coarse.image.height > 1) {
        FillLine(coarse, channels, weightChannels, line);
        coarse = MakeLevel(line.image, line.weights);
    }
    if (fast) {
        PushFast(coarse, fine, target, b, channels, weightChannels);
    } else {
        PushReference(coarse, fine, target, b, channels, weightChannels);
    }
}

// A push into the fine level itself (output null) or into output, the fine level read only. band is in the
// coordinates of the image written.
void Push(ImageView const& coarseImage, ImageView const& coarseWeights, ImageView const& fineImage,
          ImageView const& fineWeights, ImageView const* output, Box const& band, int channels, KernelPath path)
{
    Level coarse = MakeLevel(coarseImage, coarseWeights);
    Level fine = MakeLevel(fineImage, fineWeights);
    int n = CutChannels(channels, fineImage, coarseImage);
    if (output != nullptr) {
        n = std::min(n, output->channels);
        fine.image.width = fine.weights.width = std::min(fine.image.width, std::max(0, output->bounds.width()));
        fine.image.height = fine.weights.height = std::min(fine.image.height, std::max(0, output->bounds.height()));
    }
    PushTarget const target =
        output != nullptr
            ? PushTarget{{output, fine.image.width, fine.image.height}, fine.weights, false, false, Streams(*output)}
            : PushTarget{fine.image, fine.weights, true, true, false};
    int const k = WeightChannels(fineWeights, coarseWeights);
    Box const b = OffsetBand(band, target.image);
    if (b.isEmpty() || n <= 0 || k <= 0) {
        return;
    }
    PushOver(coarse, fine, target, b, n, k,
             path == KernelPath::Fast && AllContiguous({&fineImage, &fineWeights, &coarseImage, &coarseWeights}) &&
                 target.image.view->rowsContiguous());
}

void PushTwiceInto(ImageView const& coarsestImage, ImageView const& coarsestWeights, ImageView const& middleImage,
                   ImageView const& middleWeights, ImageView const& fineImage, ImageView const& fineWeights,
                   ImageView const& output, Box const& band, int channels, KernelPath path)
{
    Level const coarsest = MakeLevel(coarsestImage, coarsestWeights);
    Level const middle = MakeLevel(middleImage, middleWeights);
    Level fine = MakeLevel(fineImage, fineWeights);
    int const n = std::min({CutChannels(channels, fineImage, middleImage),
                            CutChannels(channels, middleImage, coarsestImage), output.channels});
    int const k = std::min(WeightChannels(fineWeights, middleWeights), WeightChannels(middleWeights, coarsestWeights));
    fine.image.width = fine.weights.width = std::min(fine.image.width, std::max(0, output.bounds.width()));
    fine.image.height = fine.weights.height = std::min(fine.image.height, std::max(0, output.bounds.height()));
    PushTarget const target{
        {&output, fine.image.width, fine.image.height}, fine.weights, false, false, Streams(output)};
    Box const b = OffsetBand(band, target.image);
    int const width = middle.image.width;
    int const height = middle.image.height;
    if (b.isEmpty() || n <= 0 || k <= 0 || width <= 0 || height <= 0) {
        return;
    }
    // The middle rows the band's fine rows interpolate from (every row of a middle level that is a line, which
    // the second push fills along its whole length).
    bool const line = width == 1 || height == 1;
    int const first = line ? 0 : std::max(0, (b.y - 1) >> 1);
    int const end = line ? height : std::min(height, (b.t >> 1) + 1);
    int const rows = end - first;
    std::unique_ptr<float[]> const storage(new float[static_cast<std::size_t>(width) * rows * (n + k)]);
    ImageView const heldImage = HeldRowsView(storage.get(), width, rows, n);
    ImageView const heldWeights =
        HeldRowsView(storage.get() + static_cast<std::ptrdiff_t>(width) * rows * n, width, rows, k);
    Level const held{{&heldImage, width, height, first}, {&heldWeights, width, height, first}};
    bool const fast = path == KernelPath::Fast &&
                      AllContiguous({&coarsestImage, &coarsestWeights, &middleImage, &middleWeights, &fineImage,
                                     &fineWeights, &output});
    PushOver(coarsest, middle, PushTarget{held.image, held.weights, true, false, false}, Box{0, first, width, end}, n,
             k, fast);
    PushOver(held, fine, target, b, n, k, fast);
}

// The middle-level span [first, end) a band of coarse pixels [b0, b1) (along one axis, offsets) computes: the
// middle pixels the coarse ones filter ([2 b0 - 1, 2 b1 + 1)) and those the band writes (its own: [2 b0, 2 b1),
// and for the band that ends the coarse level, every middle pixel after them), within the middle level's size.
struct MiddleSpan {
    int first;
    int end;
    int ownFirst;
    int ownEnd;
};

MiddleSpan MiddleSpanOf(int b0, int b1, int coarseSize, int middleSize)
{
    int const ownFirst = std::min(2 * b0, middleSize);
    int const ownEnd = b1 >= coarseSize ? middleSize : std::min(2 * b1, middleSize);
    int const first = std::max(0, std::min(2 * b0 - 1, ownFirst));
    int const end = std::max(std::min(middleSize, 2 * b1 + 1), ownEnd);
    return {first, end, ownFirst, ownEnd};
}

// Copies columns [x0, x1) of rows [y0, y1) of held (a level whose rows from firstRow on are in a buffer) into
// target; by streaming stores when streamed (target's rows contiguous; the caller fences them).
void CopyHeldRows(Level const& held, Level const& target, int x0, int x1, int y0, int y1, int channels,
                  int weightChannels, bool streamed)
{
    auto const copy = [&](Plane const& from, Plane const& to, int planes) {
        bool const contiguous = to.view->rowsContiguous();
        for (int c = 0; c < planes; ++c) {
            for (int y = y0; y < y1; ++y) {
                float const* const source = from.row(y, c) + x0;
                if (streamed) {
                    KRP::Common::Detail::StreamFloats(to.row(y, c) + x0, source, static_cast<std::size_t>(x1 - x0));
                } else if (contiguous) {
                    std::copy(source, source + (x1 - x0), to.row(y, c) + x0);
                } else {
                    for (int x = x0; x < x1; ++x) {
                        *to.at(x, y, c) = source[x - x0];
                    }
                }
            }
        }
    };
    copy(held.image, target.image, channels);
    copy(held.weights, target.weights, weightChannels);
}

// The first two pulls of a fill in one: fine into middle, then middle into coarse, for the coarse pixels of band
// (coarse image coordinates). The band pulls the middle pixels it reads into a buffer of its own, pulls its
// coarse pixels from there and writes its own middle pixels into the middle level, so the middle level is not
// read back from memory; it writes what the two pulls one after the other would.
void PullTwice(ImageView const& fineImage, ImageView const& fineWeights, ImageView const& middleImage,
               ImageView const& middleWeights, ImageView const& coarseImage, ImageView const& coarseWeights,
               Box const& band, int channels, KernelPath path)
{
    Level const fine = MakeLevel(fineImage, fineWeights);
    Level const middle = MakeLevel(middleImage, middleWeights);
    Level const coarse = MakeLevel(coarseImage, coarseWeights);
    int const n = std::min(CutChannels(channels, fineImage, middleImage), CutChannels(channels, middleImage, coarseImage));
    int const k = std::min(WeightChannels(fineWeights, middleWeights), WeightChannels(middleWeights, coarseWeights));
    Box const b = OffsetBand(band, coarse.image);
    int const width = middle.image.width;
    int const height = middle.image.height;
    if (b.isEmpty() || n <= 0 || k <= 0 || width <= 0 || height <= 0) {
        return;
    }
    MiddleSpan const columns = MiddleSpanOf(b.x, b.r, coarse.image.width, width);
    MiddleSpan const rows = MiddleSpanOf(b.y, b.t, coarse.image.height, height);
    int const heldRows = rows.end - rows.first;
    std::unique_ptr<float[]> const storage(new float[static_cast<std::size_t>(width) * heldRows * (n + k)]);
    ImageView const heldImage = HeldRowsView(storage.get(), width, heldRows, n);
    ImageView const heldWeights =
        HeldRowsView(storage.get() + static_cast<std::ptrdiff_t>(width) * heldRows * n, width, heldRows, k);
    Level const held{{&heldImage, width, height, rows.first}, {&heldWeights, width, height, rows.first}};
    Box const middleBand{columns.first, rows.first, columns.end, rows.end};
    bool const fast = path == KernelPath::Fast &&
                      AllContiguous({&fineImage, &fineWeights, &middleImage, &middleWeights, &coarseImage,
                                     &coarseWeights});
    if (fast) {
        PullFast(fine, held, middleBand, n, k);
        PullFast(held, coarse, b, n, k);
    } else {
        PullReference(fine, held, middleBand, n, k);
        PullReference(held, coarse, b, n, k);
    }
    // A frame-sized fine level's middle level is beyond the caches too: it goes out by streaming stores.
    bool const streamed = fast && Streams(fineImage);
    CopyHeldRows(held, middle, columns.ownFirst, columns.ownEnd, rows.ownFirst, rows.ownEnd, n, k, streamed);
    if (streamed) {
        KRP::Common::Detail::StoreFence();
    }
}

// Bound images: 0 fine image, 1 fine weights, 2 coarse image (iteration image), 3 coarse weights.
void PullKernelBand(KRP::Kernel::Launch const& launch, Box const& band, void*)
{
    PullBand(launch.image(0), launch.image(1), launch.image(2), launch.image(3), band, launch.channels(),
             KernelPath::Fast);
}

// Bound images: 0 coarse image, 1 coarse weights, 2 fine image (iteration image), 3 fine weights.
void PushKernelBand(KRP::Kernel::Launch const& launch, Box const& band, void*)
{
    PushBand(launch.image(0), launch.image(1), launch.image(2), launch.image(3), band, launch.channels(),
             KernelPath::Fast);
}

// Bound images: 0 coarse image, 1 coarse weights, 2 output (iteration image), 3 fine image, 4 fine weights.
void PushIntoKernelBand(KRP::Kernel::Launch const& launch, Box const& band, void*)
{
    PushIntoBand(launch.image(0), launch.image(1), launch.image(3), launch.image(4), launch.image(2), band,
                 launch.channels(), KernelPath::Fast);
}

// Bound images: 0 coarsest image, 1 coarsest weights, 2 output (iteration image), 3 fine image, 4 fine weights,
// 5 middle image, 6 middle weights.
// The launch runs over the first of every controller mode rows of the output (when above 1): its band rows
// stand for that many output rows each.
void PushTwiceIntoKernelBand(KRP::Kernel::Launch const& launch, Box const& band, void*)
{
    int const rowsPerLaunchRow = std::max(1, launch.controller().mode);
    int const top = launch.region().y;
    int const bottom = launch.image(2).bounds.t;
    Box const rows{band.x, top + (band.y - top) * rowsPerLaunchRow, band.r,
                   std::min(bottom, top + (band.t - top) * rowsPerLaunchRow)};
    PushTwiceIntoBand(launch.image(0), launch.image(1), launch.image(5), launch.image(6), launch.image(3),
                      launch.image(4), launch.image(2), rows, launch.channels(), KernelPath::Fast);
}

// Bound images: 0 fine image, 1 fine weights, 2 coarse image (iteration image), 3 coarse weights, 4 middle image,
// 5 middle weights.
void PullTwiceKernelBand(KRP::Kernel::Launch const& launch, Box const& band, void*)
{
    PullTwiceBand(launch.image(0), launch.image(1), launch.image(4), launch.image(5), launch.image(2), launch.image(3),
                  band, launch.channels(), KernelPath::Fast);
}

KRP::JIT::KernelDefinition Definition(char const* name, KRP::Kernel::BandFunction band)
{
    KRP::JIT::KernelDefinition definition;
    definition.name = name;
    definition.iterationImage = 2;
    definition.band = band;
    return definition;
}

// The bound images of each kernel.
enum class Binding { TwoLevels, TwoLevelsAndOutput, ThreeLevelsAndOutput, ThreeLevels };

// Image channel counts 1 to 4, with weights of one channel or of the image's count: the bindings of krpPull
// and krpPush, with a fine level after the output for krpPushInto, and a middle level after that for
// krpPushTwiceInto; those of krpPull with a middle level after them for krpPullTwice.
std::vector<std::vector<KRP::Pixel::Info>> Formats(Binding binding)
{
    std::vector<std::vector<KRP::Pixel::Info>> formats;
    for (int n = 1; n <= 4; ++n) {
        KRP::Pixel::Info const image{n, KRP::Pixel::kDataFloat};
        for (int k : {1, n}) {
            KRP::Pixel::Info const weights{k, KRP::Pixel::kDataFloat};
            switch (binding) {
            case Binding::TwoLevels:
                formats.push_back({image, weights, image, weights});
                break;
            case Binding::TwoLevelsAndOutput:
                formats.push_back({image, weights, image, image, weights});
                break;
            case Binding::ThreeLevelsAndOutput:
                formats.push_back({image, weights, image, image, weights, image, weights});
                break;
            case Binding::ThreeLevels:
                formats.push_back({image, weights, image, weights, image, weights});
                break;
            }
            if (n == 1) {
                break;
            }
        }
    }
    return formats;
}

bool const registeredAtLoad = (RegisterPullPushKernels(), true);

} // namespace

void PullBand(ImageView const& fineImage, ImageView const& fineWeights, ImageView const& coarseImage,
              ImageView const& coarseWeights, Box const& band, int channels, KernelPath path)
{
    Level const fine = MakeLevel(fineImage, fineWeights);
    Level const coarse = MakeLevel(coarseImage, coarseWeights);
    int const n = CutChannels(channels, fineImage, coarseImage);
    int const k = WeightChannels(fineWeights, coarseWeights);
    Box const b = OffsetBand(band, coarse.image);
    if (b.isEmpty() || n <= 0 || k <= 0) {
        return;
    }
    if (path == KernelPath::Fast && AllContiguous({&fineImage, &fineWeights, &coarseImage, &coarseWeights})) {
        PullFast(fine, coarse, b, n, k);
    } else {
        PullReference(fine, coarse, b, n, k);
    }
}

void PushBand(ImageView const& coarseImage, ImageView const& coarseWeights, ImageView const& fineImage,
              ImageView const& fineWeights, Box const& band, int channels, KernelPath path)
{
    Push(coarseImage, coarseWeights, fineImage, fineWeights, nullptr, band, channels, path);
}

void PushIntoBand(ImageView const& coarseImage, ImageView const& coarseWeights, ImageView const& fineImage,
                  ImageView const& fineWeights, ImageView const& output, Box const& band, int channels,
                  KernelPath path)
{
    Push(coarseImage, coarseWeights, fineImage, fineWeights, &output, band, channels, path);
}

void PushTwiceIntoBand(ImageView const& coarsestImage, ImageView const& coarsestWeights, ImageView const& middleImage,
                       ImageView const& middleWeights, ImageView const& fineImage, ImageView const& fineWeights,
                       ImageView const& output, Box const& band, int channels, KernelPath path)
{
    PushTwiceInto(coarsestImage, coarsestWeights, middleImage, middleWeights, fineImage, fineWeights, output, band,
                  channels, path);
}

void PullTwiceBand(ImageView const& fineImage, ImageView const& fineWeights, ImageView const& middleImage,
                   ImageView const& middleWeights, ImageView const& coarseImage, ImageView const& coarseWeights,
                   Box const& band, int channels, KernelPath path)
{
    PullTwice(fineImage, fineWeights, middleImage, middleWeights, coarseImage, coarseWeights, band, channels, path);
}

namespace {

// The first and the last fine row (within the fine level's height) under coarse row j.
int FirstFineRow(int j)
{
    return std::max(2 * j - 1, 0);
}

int LastFineRow(int j, int fineHeight)
{
    return std::min(2 * j + 2, fineHeight - 1);
}

} // namespace

RowFedPull::RowFedPull(ImageView const& coarseImage, ImageView const& coarseWeights, int fineWidth, int fineHeight,
                       int channels, int weightChannels)
    : _coarseImage(coarseImage),
      _coarseWeights(coarseWeights),
      _fineWidth(fineWidth),
      _fineHeight(fineHeight),
      _channels(channels),
      _weightChannels(weightChannels),
      _cuts(Cuts(fineHeight)),
      _bands(static_cast<int>(_cuts.size()) - 1),
      _filteredSize(static_cast<std::ptrdiff_t>(channels + weightChannels) * (fineWidth / 2)),
      _streamed(static_cast<std::size_t>(fineWidth) * static_cast<std::size_t>(fineHeight) *
                    static_cast<std::size_t>(channels) * sizeof(float) >=
                KRP::Common::Detail::kStreamingBytes),
      _seams(static_cast<std::size_t>(std::max(0, _bands - 1) * 4 * _filteredSize)),
      _arrivals(new std::atomic<int>[static_cast<std::size_t>(_bands)])
{
    for (int i = 0; i < _bands; ++i) {
        _arrivals[static_cast<std::size_t>(i)].store(0, std::memory_order_relaxed);
    }
}

RowFedPull::~RowFedPull() = default;

std::vector<int> RowFedPull::Cuts(int fineHeight)
{
    std::vector<int> cuts{0};
    for (int cut = 0; cut < fineHeight;) {
        int const left = fineHeight - cut;
        int const rows = left > 256 ? 32 : left > 128 ? 16 : 8;
        cut = std::min(fineHeight, cut == 0 ? rows - 1 : cut + rows);
        cuts.push_back(cut);
    }
    return cuts;
}

std::pair<int, int> RowFedPull::bandRows(int band) const
{
    return {_cuts[static_cast<std::size_t>(band)], _cuts[static_cast<std::size_t>(band) + 1]};
}

float* RowFedPull::seamRowAt(int band, int t)
{
    return _seams.data() + (static_cast<std::ptrdiff_t>(band - 1) * 4 + t) * _filteredSize;
}

float* RowFedPull::seamRow(int band, int y)
{
    auto const [first, end] = bandRows(band);
    if (band > 0 && y < first + 2) {
        return seamRowAt(band, y - first + 2);
    }
    if (band + 1 < _bands && y >= end - 2) {
        return seamRowAt(band + 1, y - end + 2);
    }
    return nullptr;
}

bool RowFedPull::arrive(int band)
{
    return _arrivals[static_cast<std::size_t>(band)].fetch_add(1, std::memory_order_acq_rel) == 1;
}

struct RowFedPullBand::State {
    State(RowFedPull& fed, int index)
        : pull(fed),
          band(index),
          rows(fed.bandRows(index)),
          next(rows.first),
          coarse(MakeLevel(fed._coarseImage, fed._coarseWeights)),
          filter(fed._fineWidth, 0, fed._fineWidth / 2, fed._channels, fed._weightChannels),
          // Four filtered rows, then a coarse row on its way out by streaming stores.
          slots(new float[static_cast<std::size_t>(5 * filter.filteredSize())]),
          outgoingImage(HeldRowsView(slots.get() + 4 * filter.filteredSize(), coarse.image.width, 1, fed._channels)),
          outgoingWeights(HeldRowsView(slots.get() + 4 * filter.filteredSize() +
                                           static_cast<std::ptrdiff_t>(coarse.image.width) * fed._channels,
                                       coarse.image.width, 1, fed._weightChannels))
    {
        nextCoarse = std::max(0, (rows.first - 2) / 2);
        while (nextCoarse < coarse.image.height && LastFineRow(nextCoarse, pull._fineHeight) < rows.first) {
            ++nextCoarse;
        }
    }

    // Writes coarse row j from the filtered rows of fine row fy at filtered(fy).
    template <class Filtered>
    void storeCoarseRow(int j, Filtered const& filtered)
    {
        float const* rowsUnder[4] = {};
        for (int t = 0; t < 4; ++t) {
            int const fy = 2 * j - 1 + t;
            rowsUnder[t] = fy >= 0 && fy < pull._fineHeight ? filtered(fy) : nullptr;
        }
        if (!pull._streamed) {
            filter.storeCoarseRow(j, rowsUnder, pull._fineHeight, coarse);
            return;
        }
        // The coarse level of a frame-sized fine level is beyond the caches too: its rows go out by streaming
        // stores, which do not read them first.
        int const width = coarse.image.width;
        Level const outgoing{{&outgoingImage, width, 1, j}, {&outgoingWeights, width, 1, j}};
        filter.storeCoarseRow(j, rowsUnder, pull._fineHeight, outgoing);
        CopyHeldRows(outgoing, coarse, 0, width, j, j + 1, pull._channels, pull._weightChannels, true);
        KRP::Common::Detail::StoreFence();
    }

    // The coarse row under the cut that starts band cutBand, from the rows both bands kept.
    void storeCutRow(int cutBand)
    {
        int const cut = pull.bandRows(cutBand).first;
        storeCoarseRow((cut - 1) / 2, [&](int fy) { return pull.seamRowAt(cutBand, fy - cut + 2); });
    }

    RowFedPull& pull;
    int band;
    std::pair<int, int> rows;
    int next;
    int nextCoarse = 0;
    Level coarse;
    PullRows filter;
    std::unique_ptr<float[]> slots;
    ImageView outgoingImage;
    ImageView outgoingWeights;
    // The filtered rows of the last four fine rows taken, by row modulo 4.
    float const* held[4] = {};
};

RowFedPullBand::RowFedPullBand(RowFedPull& pull, int band) : _state(std::make_unique<State>(pull, band)) {}

RowFedPullBand::~RowFedPullBand() = default;

void RowFedPullBand::take(float const* const* values, float const* const* weights)
{
    State& s = *_state;
    int const y = s.next++;
    float* row = s.pull.seamRow(s.band, y);
    if (row == nullptr) {
        row = s.slots.get() + (y % 4) * s.filter.filteredSize();
    }
    s.filter.filter(values, weights, row);
    s.held[y % 4] = row;
    while (s.nextCoarse < s.coarse.image.height && LastFineRow(s.nextCoarse, s.pull._fineHeight) <= y) {
        if (FirstFineRow(s.nextCoarse) >= s.rows.first) {
            s.storeCoarseRow(s.nextCoarse, [&](int fy) { return s.held[fy % 4]; });
        }
        ++s.nextCoarse;
    }
    if (s.band > 0 && y == std::min(s.rows.first + 1, s.pull._fineHeight - 1) && s.pull.arrive(s.band)) {
        s.storeCutRow(s.band);
    }
    if (s.band + 1 < s.pull._bands && y == s.rows.second - 1 && s.pull.arrive(s.band + 1)) {
        s.storeCutRow(s.band + 1);
    }
}

void RegisterPullPushKernels()
{
    static std::once_flag once;
    std::call_once(once, [] {
        auto const formats = Formats(Binding::TwoLevels);
        KRP::JIT::AddPrecompiledKernelVariants(KRP::Kernels::krpPull_rpp, Definition("krpPull", &PullKernelBand),
                                               formats);
        KRP::JIT::AddPrecompiledKernelVariants(KRP::Kernels::krpPush_rpp, Definition("krpPush", &PushKernelBand),
                                               formats);
        KRP::JIT::AddPrecompiledKernelVariants(KRP::Kernels::krpPushInto_rpp,
                                               Definition("krpPushInto", &PushIntoKernelBand),
                                               Formats(Binding::TwoLevelsAndOutput));
        KRP::JIT::AddPrecompiledKernelVariants(KRP::Kernels::krpPushTwiceInto_rpp,
                                               Definition("krpPushTwiceInto", &PushTwiceIntoKernelBand),
                                               Formats(Binding::ThreeLevelsAndOutput));
        KRP::JIT::AddPrecompiledKernelVariants(KRP::Kernels::krpPullTwice_rpp,
                                               Definition("krpPullTwice", &PullTwiceKernelBand),
                                               Formats(Binding::ThreeLevels));
    });
}

} // namespace KRP::PictureBuilder::Detail
