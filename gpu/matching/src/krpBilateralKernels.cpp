// The cross bilateral filter, inpainter and Manhattan distance kernels: reference and fast rows.

#include "krpBilateralKernels.h"

#include "krpPixelLoops.h"
#include "krpVectorClones.h"

#include "KRP/Parallel/Parallel.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace KRP::Kernels {
ProgramSource const krpCrossBilateralFilter_rpp{ProgramSource::HashOfName("krpCrossBilateralFilter")};
ProgramSource const krpCrossBilateralInpainter_rpp{ProgramSource::HashOfName("krpCrossBilateralInpainter")};
ProgramSource const krpManhattanDistanceTransform_rpp{ProgramSource::HashOfName("krpManhattanDistanceTransform")};
} // namespace KRP::Kernels

namespace KRP::BilateralFilter::Detail {

namespace {

using namespace KRP::Matching::Detail;
using KRP::Common::Detail::KeepIf;

constexpr char const* kFilterName = "krpCrossBilateralFilter";
constexpr char const* kInpainterName = "krpCrossBilateralInpainter";
constexpr char const* kDistanceName = "krpManhattanDistanceTransform";

// The mask threshold of the inpainter (CrossBilateralInpainter::kMaskThreshold).
constexpr float kMaskThreshold = 1e-4f;

// The columns [x0, x1) of row y that every one of the images holds (empty when one lacks the row).
void HeldColumns(std::initializer_list<KernelImage const*> images, int y, int& x0, int& x1)
{
    for (KernelImage const* image : images) {
        if (y < image->bounds.y || y >= image->bounds.t) {
            x1 = x0;
            return;
        }
        x0 = std::max(x0, image->bounds.x);
        x1 = std::min(x1, image->bounds.r);
    }
}

bool Holds(std::initializer_list<KernelImage const*> images, int x, int y)
{
    for (KernelImage const* image : images) {
        if (!image->bounds.contains(x, y)) {
            return false;
        }
    }
    return true;
}

// ---- Cross bilateral filter ----

struct FilterSettings {
    float spatialScale; // 1 / (2 spatial sigma^2)
    float rangeScale;   // 1 / (2 range sigma^2)
    int radius;
    int channels;       // of a and out
    int guideChannels;  // of b, at most 3
};

// Accumulates tap q of pixel p (a tap whose weight or a sample is not a number is left out).
inline void FilterTap(float const* aq, float const* bq, float const* bp, float spatial, FilterSettings const& s,
                      float* sum, float& total)
{
    float range = 0.0f;
    for (int c = 0; c < s.guideChannels; ++c) {
        float const d = bq[c] - bp[c];
        range += d * d;
    }
    float const w = std::exp(-(spatial + range * s.rangeScale));
    bool keep = Finite(w);
    for (int c = 0; c < s.channels && keep; ++c) {
        keep = Finite(aq[c]);
    }
    if (!keep) {
        return;
    }
    for (int c = 0; c < s.channels; ++c) {
        sum[c] += w * aq[c];
    }
    total += w;
}

void FilterPixel(KernelImage const& a, KernelImage const& b, KernelImage const& out, int x, int y,
                 FilterSettings const& s, KernelPath path)
{
    float bp[3] = {0.0f, 0.0f, 0.0f};
    for (int c = 0; c < s.guideChannels; ++c) {
        bp[c] = b.at(x, y, c);
    }
    float sum[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    float total = 0.0f;
    float aq[4], bq[3];
    bool const fast = path == KernelPath::Fast && a.rowsContiguous() && b.rowsContiguous();
    for (int dy = -s.radius; dy <= s.radius; ++dy) {
        int const qy = y + dy;
        if (fast) {
            int x0 = x - s.radius, x1 = x + s.radius + 1;
            HeldColumns({&a, &b}, qy, x0, x1);
            for (int qx = x0; qx < x1; ++qx) {
                for (int c = 0; c < s.channels; ++c) {
                    aq[c] = a.row(qx, qy, c)[0];
                }
                for (int c = 0; c < s.guideChannels; ++c) {
                    bq[c] = b.row(qx, qy, c)[0];
                }
                int const dx = qx - x;
                FilterTap(aq, bq, bp, static_cast<float>(dx * dx + dy * dy) * s.spatialScale, s, sum, total);
            }
            continue;
        }
        for (int dx = -s.radius; dx <= s.radius; ++dx) {
            int const qx = x + dx;
            if (!Holds({&a, &b}, qx, qy)) {
                continue;
            }
            for (int c = 0; c < s.channels; ++c) {
                aq[c] = a.at(qx, qy, c);
            }
            for (int c = 0; c < s.guideChannels; ++c) {
                bq[c] = b.at(qx, qy, c);
            }
            FilterTap(aq, bq, bp, static_cast<float>(dx * dx + dy * dy) * s.spatialScale, s, sum, total);
        }
    }
    for (int c = 0; c < s.channels; ++c) {
        out.at(x, y, c) = total > 0.0f ? sum[c] / total : a.at(x, y, c);
    }
}

void CrossBilateralFilterBand(KRP::Kernel::Launch const& launch, Box const& band, void*)
{
    KernelImage const a = ViewOf(launch, 0);
    KernelImage const b = ViewOf(launch, 1);
    KernelImage const out = ViewOf(launch, 2);
    float const spatialSigma = launch.param<float>(0);
    float const rangeSigma = launch.param<float>(1);
    FilterSettings const s{1.0f / (2.0f * spatialSigma * spatialSigma), 1.0f / (2.0f * rangeSigma * rangeSigma),
                           std::max(0, launch.param<std::int32_t>(2)),
                           std::min({launch.channels(), a.channels, out.channels, 4}), std::min(b.channels, 3)};
    Box const cut = band.intersect(out.bounds).intersect(a.bounds).intersect(b.bounds);
    KernelPath const path = KernelPathInUse();
    for (int y = cut.y; y < cut.t; ++y) {
        for (int x = cut.x; x < cut.r; ++x) {
            FilterPixel(a, b, out, x, y, s, path);
        }
    }
}

// ---- Inpainter ----
//
// A pixel to fill is rebuilt in two ways. The colour pass visits the known pixels of its (2 support + 1)^2
// window with the weight spatial(dx, dy) exp(-colour term); where that leaves no weight, the spatial pass
// takes the plain Gaussian mean of the known pixels of the window, computed separably for the whole band
// (the Gaussian of a square window is the product of two one-dimensional ones).

constexpr int kLargestSupport = 1 << 17;

// Lanes of partial sums, so that the sums over a row vectorise and still add up in a fixed order.
constexpr int kLanes = 8;

// The settings of one launch and the spatial weights of the window, line(dx) line(dy) with line[d] =
// exp(-d^2 / (2 sigma^2)), sigma = support / 2, for d = -support .. support at index d + support, followed by
// kLanes zeros, so that a row's last group of lanes may read past its end.
struct InpainterSettings {
    float colourScale[3]; // 1 / (2 sigma_c^2)
    int support;
    float minimumWeight;
    int channels;         // of values and out
    int guideChannels;    // at most 3
    std::vector<float> line;
};

InpainterSettings MakeInpainterSettings(KRP::Kernel::Launch const& launch, int channels, int guideChannels)
{
    InpainterSettings s;
    Float3 const sigma = launch.param<Float3>(0);
    for (std::size_t c = 0; c < 3; ++c) {
        s.colourScale[c] = 1.0f / (2.0f * sigma[c] * sigma[c]);
    }
    // A support beyond kLargestSupport reaches no further into an image of that size and weighs its pixels alike
    // (within 1 % up to 8192 pixels away); held there, the window's table stays small and 2 support + 1 an int.
    s.support = std::clamp(launch.param<std::int32_t>(1), 0, kLargestSupport);
    s.minimumWeight = launch.param<float>(2);
    s.channels = channels;
    s.guideChannels = guideChannels;
    float const half = 0.5f * static_cast<float>(s.support);
    float const spatialScale = s.support > 0 ? 1.0f / (2.0f * half * half) : 0.0f;
    s.line.assign(static_cast<std::size_t>(2 * s.support + 1 + kLanes), 0.0f);
    for (int d = -s.support; d <= s.support; ++d) {
        float const distance = static_cast<float>(d);
        s.line[static_cast<std::size_t>(d + s.support)] = std::exp(-distance * distance * spatialScale);
    }
    return s;
}

// The images of an inpainting launch.
struct InpainterImages {
    KernelImage distance, mask, guide, values, out;
};

inline bool Known(float mask)
{
    return !(mask > kMaskThreshold);
}

// The weighted sums of one pixel to fill.
struct FillSums {
    float value[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    float weight = 0.0f;
};

// exp(-t) for 0 <= t < kExpReach to about 1e-6 relative, lane by lane in plain arithmetic: -t log2(e) split
// into an integer n and a fraction f, 2^f from the degree-7 Taylor series of exp(f ln 2), and 2^n put into the
// exponent bits. Larger t (and NaN) give values that callers mask out; the exponent is held within [-126, 127]
// first, so the conversion to int is always defined.
constexpr float kExpReach = 80.0f;

// kLanes floats, and the lane masks (0 or all bits set) that compare them, as the compiler's vector types: the
// lanes' arithmetic is written once, as one vector expression per step, and compiled to whole vectors. No
// function takes or returns a vector by value (whose ABI would depend on AVX).
using Lanes = float __attribute__((vector_size(kLanes * sizeof(float))));
using LaneMask = std::int32_t __attribute__((vector_size(kLanes * sizeof(float))));
using UnalignedLanes = float __attribute__((vector_size(kLanes * sizeof(float)), aligned(alignof(float)), may_alias));

// The kLanes floats from p on, read as one vector.
inline UnalignedLanes const& LanesAt(float const* p)
{
    return *reinterpret_cast<UnalignedLanes const*>(p);
}

// Clears the lanes of v where keep is not set (to +0).
inline void KeepOnly(LaneMask const& keep, Lanes& v)
{
    v = reinterpret_cast<Lanes>(reinterpret_cast<LaneMask>(v) & keep);
}

// e = exp(-t), lane by lane.
inline void ExpOfMinus(Lanes const& t, Lanes& e)
{
    Lanes x = -t * 1.44269504f;
    x = x > -126.0f ? x : Lanes{} - 126.0f;
    x = x < 127.0f ? x : Lanes{} + 127.0f;
    LaneMask n = __builtin_convertvector(x, LaneMask);
    n += x < __builtin_convertvector(n, Lanes); // -1 where x < n
    Lanes const y = (x - __builtin_convertvector(n, Lanes)) * 0.693147181f;
    Lanes p = Lanes{} + 1.0f / 5040.0f;
    p = p * y + 1.0f / 720.0f;
    p = p * y + 1.0f / 120.0f;
    p = p * y + 1.0f / 24.0f;
    p = p * y + 1.0f / 6.0f;
    p = p * y + 0.5f;
    p = p * y + 1.0f;
    p = p * y + 1.0f;
    e = p * reinterpret_cast<Lanes>((n + 127) << 23);
}

// The sums of the first channels of value and of weight over their lanes, lane by lane in order (arrays or
// vectors of kLanes floats).
template <typename LaneValues>
FillSums SumOverLanes(LaneValues const (&value)[4], LaneValues const& weight, int channels)
{
    FillSums sums;
    for (int l = 0; l < kLanes; ++l) {
        for (int c = 0; c < channels; ++c) {
            sums.value[c] += value[c][l];
        }
        sums.weight += weight[l];
    }
    return sums;
}

struct LaneSums {
    float value[4][kLanes] = {};
    float weight[kLanes] = {};

    FillSums total(int channels) const { return SumOverLanes(value, weight, channels); }
};

// One row of the window: n taps, the mask m, guide channels g and value channels v as arrays of n.
struct WindowRow {
    int n = 0;
    float lineWeight = 0.0f; // line(dy) of the row
    std::size_t first = 0;   // the index in line of the row's first tap
    float const* m = nullptr;
    float const* g[3] = {};
    float const* v[4] = {};
};

// Working arrays of one row, padded to a multiple of kLanes.
struct RowScratch {
    std::vector<float> term, weight, value;
    // A row's gathered samples: mask, three guide and four value channels.
    std::vector<float> gathered;

    explicit RowScratch(int support)
    {
        std::size_t const padded = static_cast<std::size_t>((2 * support + 1 + kLanes - 1) / kLanes * kLanes);
        term.resize(padded);
        weight.resize(padded);
        value.resize(4 * padded);
        gathered.resize(8 * padded);
    }
    std::size_t padded() const { return term.size(); }
};

// Adds the known taps of one window row to the lane sums: weight spatial exp(-colour term) where the tap is
// known, its colour term within reach, its weight at least the minimum and its values numbers; 0 elsewhere.
void AddColourRow(WindowRow const& row, float const* gp, InpainterSettings const& s, RowScratch& r, LaneSums& acc)
{
    int const n = row.n;
    float* const term = r.term.data();
    float* const weight = r.weight.data();
    std::fill_n(term, n, 0.0f);
    for (int c = 0; c < s.guideChannels; ++c) {
        float const* const g = row.g[c];
        float const centre = gp[c], scale = s.colourScale[c];
        for (int i = 0; i < n; ++i) {
            float const d = g[i] - centre;
            term[i] += d * d * scale;
        }
    }
    float const* const line = s.line.data() + row.first;
    for (int i0 = 0; i0 < n; i0 += kLanes) {
        Lanes e;
        ExpOfMinus(LanesAt(term + i0), e);
        for (int l = 0; l < kLanes && i0 + l < n; ++l) {
            int const i = i0 + l;
            float const w = row.lineWeight * line[i] * e[l];
            weight[i] = KeepIf(Known(row.m[i]) & (term[i] < kExpReach) & (w >= s.minimumWeight), w);
        }
    }
    for (int c = 0; c < s.channels; ++c) {
        float const* const v = row.v[c];
        for (int i = 0; i < n; ++i) {
            weight[i] = KeepIf(Finite(v[i]), weight[i]);
        }
    }
    int const padded = (n + kLanes - 1) / kLanes * kLanes;
    std::fill(weight + n, weight + padded, 0.0f);
    for (int c = 0; c < s.channels; ++c) {
        float* const value = r.value.data() + static_cast<std::size_t>(c) * r.padded();
        float const* const v = row.v[c];
        for (int i = 0; i < n; ++i) {
            value[i] = KeepIf(weight[i] > 0.0f, v[i]);
        }
        std::fill(value + n, value + padded, 0.0f);
        for (int i0 = 0; i0 < padded; i0 += kLanes) {
            for (int l = 0; l < kLanes; ++l) {
                acc.value[c][l] += weight[i0 + l] * value[i0 + l];
            }
        }
    }
    for (int i0 = 0; i0 < padded; i0 += kLanes) {
        for (int l = 0; l < kLanes; ++l) {
            acc.weight[l] += weight[i0 + l];
        }
    }
}

// The colour pass of pixel (x, y) of guide colours gp, row by row of the window, each row's samples gathered
// through the strides: the definition that the fast road (KnownNeighbourhood, FastColourSums) reproduces.
FillSums ColourSums(InpainterImages const& im, int x, int y, float const* gp, InpainterSettings const& s,
                    RowScratch& r)
{
    LaneSums acc;
    for (int dy = -s.support; dy <= s.support; ++dy) {
        int const qy = y + dy;
        int x0 = x - s.support, x1 = x + s.support + 1;
        HeldColumns({&im.mask, &im.guide, &im.values}, qy, x0, x1);
        if (x1 <= x0) {
            continue;
        }
        WindowRow row;
        row.n = x1 - x0;
        row.lineWeight = s.line[static_cast<std::size_t>(dy + s.support)];
        row.first = static_cast<std::size_t>(s.support + (x0 - x));
        float* const planes = r.gathered.data();
        std::size_t const stride = r.padded();
        for (int i = 0; i < row.n; ++i) {
            planes[i] = im.mask.at(x0 + i, qy, 0);
            for (int c = 0; c < s.guideChannels; ++c) {
                planes[(1 + c) * stride + i] = im.guide.at(x0 + i, qy, c);
            }
            for (int c = 0; c < s.channels; ++c) {
                planes[(4 + c) * stride + i] = im.values.at(x0 + i, qy, c);
            }
        }
        row.m = planes;
        for (int c = 0; c < s.guideChannels; ++c) {
            row.g[c] = planes + (1 + c) * stride;
        }
        for (int c = 0; c < s.channels; ++c) {
            row.v[c] = planes + (4 + c) * stride;
        }
        AddColourRow(row, gp, s, r, acc);
    }
    return acc.total(s.channels);
}

// The spatial pass over a band: for every pixel of cut, the sums of line(dx) line(dy) v over the known pixels
// with values that are numbers, within the window and the images. Horizontal sums per row, then vertical
// ones; the same arithmetic on both paths, which differ only in how a row is read.
class SpatialSums {
public:
    SpatialSums(InpainterImages const& im, Box const& cut, InpainterSettings const& s, KernelPath path)
        : _cut(cut), _channels(s.channels)
    {
        Box const held = im.mask.bounds.intersect(im.values.bounds);
        int const n = cut.width();
        int const y0 = std::max(held.y, cut.y - s.support), y1 = std::min(held.t, cut.t + s.support);
        int const c0 = std::max(held.x, cut.x - s.support), c1 = std::min(held.r, cut.r + s.support);
        int const planes = _channels + 1; // the values' channels, then the weights
        bool const fast = path == KernelPath::Fast && im.mask.rowsContiguous() && im.values.rowsContiguous();
        // One row of every plane over the columns cut.x - support .. cut.r + support, 0 outside the images, so
        // that the horizontal sums run without bounds tests.
        int const span = n + 2 * s.support;
        std::vector<float> row(static_cast<std::size_t>(planes * span));
        std::vector<float> horizontal(static_cast<std::size_t>(planes * n * std::max(0, y1 - y0)));
        for (int qy = y0; qy < y1; ++qy) {
            std::fill(row.begin(), row.end(), 0.0f);
            for (int qx = c0; qx < c1; ++qx) {
                int const i = qx - (cut.x - s.support);
                bool usable = Known(fast ? im.mask.row(qx, qy, 0)[0] : im.mask.at(qx, qy, 0));
                float v[4];
                for (int c = 0; c < _channels; ++c) {
                    v[c] = fast ? im.values.row(qx, qy, c)[0] : im.values.at(qx, qy, c);
                    usable = usable && Finite(v[c]);
                }
                for (int c = 0; c < _channels && usable; ++c) {
                    row[static_cast<std::size_t>(c * span + i)] = v[c];
                }
                row[static_cast<std::size_t>(_channels * span + i)] = usable ? 1.0f : 0.0f;
            }
            float* const h = horizontal.data() + static_cast<std::ptrdiff_t>(planes) * n * (qy - y0);
            for (int p = 0; p < planes; ++p) {
                float const* const r = row.data() + static_cast<std::ptrdiff_t>(p) * span;
                float* const out = h + static_cast<std::ptrdiff_t>(p) * n;
                std::fill_n(out, n, 0.0f);
                for (int d = 0; d <= 2 * s.support; ++d) {
                    float const w = s.line[static_cast<std::size_t>(d)];
                    for (int i = 0; i < n; ++i) {
                        out[i] += w * r[i + d];
                    }
                }
            }
        }
        _sums.assign(static_cast<std::size_t>(planes * n * cut.height()), 0.0f);
        for (int y = cut.y; y < cut.t; ++y) {
            float* const out = _sums.data() + static_cast<std::ptrdiff_t>(planes) * n * (y - cut.y);
            int const a = std::max(y0, y - s.support), b = std::min(y1, y + s.support + 1);
            for (int qy = a; qy < b; ++qy) {
                float const w = s.line[static_cast<std::size_t>(qy - y + s.support)];
                float const* const h = horizontal.data() + static_cast<std::ptrdiff_t>(planes) * n * (qy - y0);
                for (int i = 0; i < planes * n; ++i) {
                    out[i] += w * h[i];
                }
            }
        }
    }

    // The sums of pixel (x, y) of the band.
    FillSums at(int x, int y) const
    {
        int const n = _cut.width();
        int const planes = _channels + 1;
        float const* const p = _sums.data() + static_cast<std::ptrdiff_t>(planes) * n * (y - _cut.y) + (x - _cut.x);
        FillSums sums;
        for (int c = 0; c < _channels; ++c) {
            sums.value[c] = p[static_cast<std::ptrdiff_t>(c) * n];
        }
        sums.weight = p[static_cast<std::ptrdiff_t>(_channels) * n];
        return sums;
    }

private:
    Box _cut;
    int _channels;
    std::vector<float> _sums;
};

// The fast road. Every window a band's pixels reach lies in the band grown by the support, which is copied
// once into planar rows: whether each pixel is usable (known, with values that are numbers), its guide
// colours and its values, each row followed by kLanes zeros, and per row the running count of usable pixels.
// A pixel's window rows then run in groups of kLanes taps, lane l of a group adding the tap that lane l of
// the definition's row adds, and a group without a usable pixel is skipped: its taps weigh 0 and would add
// +0 to sums that are never -0, so the sums keep their bits. The known neighbours of a hole lie around it,
// while most groups of a window inside it hold none.
class KnownNeighbourhood {
public:
    KnownNeighbourhood(InpainterImages const& im, Box const& cut, InpainterSettings const& s)
    {
        Box const held = im.mask.bounds.intersect(im.guide.bounds).intersect(im.values.bounds);
        _area = Box{cut.x - s.support, cut.y - s.support, cut.r + s.support, cut.t + s.support}.intersect(held);
        _stride = static_cast<std::ptrdiff_t>(_area.width()) + kLanes;
        _planes.assign(static_cast<std::size_t>(_stride * kPlanes * _area.height()), 0.0f);
        _counts.assign(static_cast<std::size_t>((_area.width() + 1) * _area.height()), 0);
        for (int qy = _area.y; qy < _area.t; ++qy) {
            float* const usable = plane(qy, 0);
            int* const count = counts(qy);
            for (int qx = _area.x; qx < _area.r; ++qx) {
                int const i = qx - _area.x;
                bool ok = Known(im.mask.at(qx, qy, 0));
                for (int c = 0; c < s.channels; ++c) {
                    float const v = im.values.at(qx, qy, c);
                    plane(qy, 1 + kGuidePlanes + c)[i] = v;
                    ok = ok && Finite(v);
                }
                for (int c = 0; c < s.guideChannels; ++c) {
                    plane(qy, 1 + c)[i] = im.guide.at(qx, qy, c);
                }
                usable[i] = ok ? 1.0f : 0.0f;
                count[i + 1] = count[i] + (ok ? 1 : 0);
            }
        }
    }

    Box const& area() const { return _area; }

    // Row qy of plane p (0 usable, 1 to 3 the guide's channels, 4 to 7 the values' ones) from the area's
    // first column.
    float const* plane(int qy, int p) const
    {
        return _planes.data() + (static_cast<std::ptrdiff_t>(qy - _area.y) * kPlanes + p) * _stride;
    }
    // counts(qy)[i]: the usable pixels of row qy in the area's first i columns.
    int const* counts(int qy) const
    {
        return _counts.data() + static_cast<std::ptrdiff_t>(qy - _area.y) * (_area.width() + 1);
    }

private:
    static constexpr int kGuidePlanes = 3;
    static constexpr int kPlanes = 1 + kGuidePlanes + 4;

    float* plane(int qy, int p) { return const_cast<float*>(std::as_const(*this).plane(qy, p)); }
    int* counts(int qy) { return const_cast<int*>(std::as_const(*this).counts(qy)); }

    Box _area;
    std::ptrdiff_t _stride = 0;
    std::vector<float> _planes;
    std::vector<int> _counts;
};

// The colour pass of pixel (x, y) on the fast road: the sums of ColourSums, to the bit.
KRP_VECTOR_CLONES FillSums FastColourSums(KnownNeighbourhood const& near, int x, int y, float const* gp,
                                          InpainterSettings const& s)
{
    Lanes value[4] = {};
    Lanes weight{};
    LaneMask const lane = {0, 1, 2, 3, 4, 5, 6, 7};
    Box const& area = near.area();
    int const channels = s.channels, guideChannels = s.guideChannels;
    for (int qy = std::max(area.y, y - s.support); qy < std::min(area.t, y + s.support + 1); ++qy) {
        int const x0 = std::max(area.x, x - s.support), x1 = std::min(area.r, x + s.support + 1);
        int const n = x1 - x0;
        int const* const count = near.counts(qy) + (x0 - area.x);
        float const lineWeight = s.line[static_cast<std::size_t>(qy - y + s.support)];
        float const* const line = s.line.data() + (s.support + (x0 - x));
        float const* const usable = near.plane(qy, 0) + (x0 - area.x);
        float const* g[3];
        float const* v[4];
        for (int c = 0; c < guideChannels; ++c) {
            g[c] = near.plane(qy, 1 + c) + (x0 - area.x);
        }
        for (int c = 0; c < channels; ++c) {
            v[c] = near.plane(qy, 4 + c) + (x0 - area.x);
        }
        for (int i0 = 0; i0 < n; i0 += kLanes) {
            if (count[std::min(i0 + kLanes, n)] == count[i0]) {
                continue;
            }
            Lanes term{};
            for (int c = 0; c < guideChannels; ++c) {
                Lanes const d = LanesAt(g[c] + i0) - gp[c];
                term += d * d * s.colourScale[c];
            }
            Lanes e;
            ExpOfMinus(term, e);
            Lanes w = lineWeight * LanesAt(line + i0) * e;
            KeepOnly((LanesAt(usable + i0) != 0.0f) & (term < kExpReach) & (w >= s.minimumWeight) & (lane < n - i0), w);
            LaneMask const weighed = w > 0.0f;
            for (int c = 0; c < channels; ++c) {
                Lanes sample = LanesAt(v[c] + i0);
                KeepOnly(weighed, sample);
                value[c] += w * sample;
            }
            weight += w;
        }
    }
    return SumOverLanes(value, weight, channels);
}

// The inpainting of band's pixels on either road. A pixel is filled from the colour pass, or from the spatial
// pass where that leaves no weight; a known pixel, and one farther from every known pixel than the window
// reaches (a Manhattan distance above twice the support), keeps its value.
class BandInpainter {
public:
    BandInpainter(KRP::Kernel::Launch const& launch, Box const& band)
        : _im{ViewOf(launch, 0), ViewOf(launch, 1), ViewOf(launch, 2), ViewOf(launch, 3), ViewOf(launch, 4)},
          _s(MakeInpainterSettings(launch, std::min({launch.channels(), _im.values.channels, _im.out.channels, 4}),
                                   std::min(_im.guide.channels, 3))),
          _cut(band.intersect(_im.out.bounds)
                   .intersect(_im.distance.bounds)
                   .intersect(_im.mask.bounds)
                   .intersect(_im.guide.bounds)
                   .intersect(_im.values.bounds)),
          _path(KernelPathInUse())
    {
    }

    void run()
    {
        if (_path == KernelPath::Reference) {
            RowScratch scratch(_s.support);
            for (int y = _cut.y; y < _cut.t; ++y) {
                fillRow(y, [&](int x, float const* gp) { return ColourSums(_im, x, y, gp, _s, scratch); });
            }
            return;
        }
        bool holes = false;
        for (int y = _cut.y; y < _cut.t && !holes; ++y) {
            for (int x = _cut.x; x < _cut.r && !holes; ++x) {
                holes = toFill(x, y);
            }
        }
        if (!holes) {
            for (int y = _cut.y; y < _cut.t; ++y) {
                fillRow(y, [](int, float const*) { return FillSums{}; });
            }
            return;
        }
        KnownNeighbourhood const near(_im, _cut, _s);
        // The framework cuts a 256 x 256 tile into six or eight bands, and the pixels to fill cluster in a few
        // of them: the band's rows are spread over the threads again, so that the others help with it.
        KRP::Parallel::RunTasks(static_cast<std::size_t>(_cut.height()), [&](std::size_t row) {
            int const y = _cut.y + static_cast<int>(row);
            fillRow(y, [&](int x, float const* gp) { return FastColourSums(near, x, y, gp, _s); });
        });
    }

private:
    bool toFill(int x, int y) const
    {
        return !Known(_im.mask.at(x, y, 0)) && _im.distance.at(x, y, 0) <= 2.0f * static_cast<float>(_s.support);
    }

    template <class Colour>
    void fillRow(int y, Colour const& colourSums)
    {
        for (int x = _cut.x; x < _cut.r; ++x) {
            FillSums sums;
            if (toFill(x, y)) {
                float gp[3] = {0.0f, 0.0f, 0.0f};
                for (int c = 0; c < _s.guideChannels; ++c) {
                    gp[c] = _im.guide.at(x, y, c);
                }
                sums = colourSums(x, gp);
                if (!(sums.weight > 0.0f)) {
                    std::call_once(_spatialOnce, [this] { _spatial.emplace(_im, _cut, _s, _path); });
                    sums = _spatial->at(x, y);
                }
            }
            for (int c = 0; c < _s.channels; ++c) {
                _im.out.at(x, y, c) = sums.weight > 0.0f ? sums.value[c] / sums.weight : _im.values.at(x, y, c);
            }
        }
    }

    InpainterImages const _im;
    InpainterSettings const _s;
    Box const _cut;
    KernelPath const _path;
    std::once_flag _spatialOnce;
    std::optional<SpatialSums> _spatial;
};

void InpainterBand(KRP::Kernel::Launch const& launch, Box const& band, void*)
{
    BandInpainter(launch, band).run();
}

// ---- Manhattan distance ----

struct ChangeCount {
    std::int64_t count;
    Int4 box; // inclusive x0, y0, x1, y1
};

void InitChangeCount(KRP::Kernel::Launch const&, void* partial)
{
    *static_cast<ChangeCount*>(partial) = ChangeCount{0, {INT_MAX, INT_MAX, INT_MIN, INT_MIN}};
}

inline void Note(ChangeCount& changes, int x, int y)
{
    ++changes.count;
    changes.box = {std::min(changes.box[0], x), std::min(changes.box[1], y), std::max(changes.box[2], x),
                   std::max(changes.box[3], y)};
}

// The relaxed distance of pixel (x, y) from the row pointers of rows y - 1, y and y + 1 of `from` (null for a
// row outside it), with column x at offset i and the row's width.
inline float Relax(float const* below, float const* row, float const* above, int i, int width)
{
    float d = row[i];
    if (i > 0) {
        d = std::min(d, row[i - 1] + 1.0f);
    }
    if (i + 1 < width) {
        d = std::min(d, row[i + 1] + 1.0f);
    }
    if (below) {
        d = std::min(d, below[i] + 1.0f);
    }
    if (above) {
        d = std::min(d, above[i] + 1.0f);
    }
    return d;
}

void DistanceBand(KRP::Kernel::Launch const& launch, Box const& band, void* partial)
{
    KernelImage const to = ViewOf(launch, 0);
    KernelImage const from = ViewOf(launch, 2);
    auto& changes = *static_cast<ChangeCount*>(partial);
    Box const cut = band.intersect(to.bounds).intersect(from.bounds);
    Box const f = from.bounds;
    bool const fast = KernelPathInUse() == KernelPath::Fast && from.rowsContiguous() && to.rowsContiguous();
    for (int y = cut.y; y < cut.t; ++y) {
        if (fast) {
            float const* const row = from.row(f.x, y, 0);
            float const* const below = y > f.y ? from.row(f.x, y - 1, 0) : nullptr;
            float const* const above = y + 1 < f.t ? from.row(f.x, y + 1, 0) : nullptr;
            float* const out = to.row(cut.x, y, 0);
            for (int x = cut.x; x < cut.r; ++x) {
                int const i = x - f.x;
                float const d = Relax(below, row, above, i, f.width());
                out[x - cut.x] = d;
                if (d < row[i]) {
                    Note(changes, x, y);
                }
            }
            continue;
        }
        for (int x = cut.x; x < cut.r; ++x) {
            float const current = from.at(x, y, 0);
            float d = current;
            int const neighbours[4][2] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
            for (auto const& q : neighbours) {
                if (f.contains(q[0], q[1])) {
                    d = std::min(d, from.at(q[0], q[1], 0) + 1.0f);
                }
            }
            to.at(x, y, 0) = d;
            if (d < current) {
                Note(changes, x, y);
            }
        }
    }
}

void DistanceFinish(KRP::Kernel::Launch& launch, void const* const* partials, std::size_t count)
{
    ChangeCount total{0, {INT_MAX, INT_MAX, INT_MIN, INT_MIN}};
    for (std::size_t i = 0; i < count; ++i) {
        auto const& part = *static_cast<ChangeCount const*>(partials[i]);
        if (part.count == 0) {
            continue;
        }
        total.count += part.count;
        total.box = {std::min(total.box[0], part.box[0]), std::min(total.box[1], part.box[1]),
                     std::max(total.box[2], part.box[2]), std::max(total.box[3], part.box[3])};
    }
    launch.setOutput<std::int32_t>(0, static_cast<std::int32_t>(std::min<std::int64_t>(total.count, INT_MAX)));
    launch.setOutput<Int4>(1, total.count > 0 ? total.box : Int4{0, 0, -1, -1});
}

} // namespace

void RegisterBilateralKernels()
{
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterKernel(Kernels::krpCrossBilateralFilter_rpp,
                       MakeDefinition(kFilterName, &CrossBilateralFilterBand,
                                      {InputParam(kFilterName, "spatialSigma", CodeGen::kParamFloat),
                                       InputParam(kFilterName, "rangeSigma", CodeGen::kParamFloat),
                                       InputParam(kFilterName, "radius", CodeGen::kParamInt)}),
                       {{AnyChannels(), AnyChannels(), SameChannelsAs(0)}});
        RegisterKernel(Kernels::krpCrossBilateralInpainter_rpp,
                       MakeDefinition(kInpainterName, &InpainterBand,
                                      {InputParam(kInpainterName, "colourSigma", CodeGen::kParamFloat, 3),
                                       InputParam(kInpainterName, "supportSize", CodeGen::kParamInt),
                                       InputParam(kInpainterName, "minimumWeight", CodeGen::kParamFloat)}),
                       {{Channels(1), Channels(1), AnyChannels(), AnyChannels(), SameChannelsAs(3)}});
        KRP::JIT::KernelDefinition distance =
            MakeDefinition(kDistanceName, &DistanceBand,
                           {OutputParam(kDistanceName, "changed", CodeGen::kParamInt),
                            OutputParam(kDistanceName, "changedBox", CodeGen::kParamInt, 4)},
                           0);
        distance.partialBytes = sizeof(ChangeCount);
        distance.initPartial = &InitChangeCount;
        distance.finish = &DistanceFinish;
        RegisterKernel(Kernels::krpManhattanDistanceTransform_rpp, distance,
                       {{Channels(1), Channels(1), Channels(1), Channels(1)}});
    });
}

} // namespace KRP::BilateralFilter::Detail
