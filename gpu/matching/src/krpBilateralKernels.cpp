// The cross bilateral filter, inpainter and Manhattan distance kernels: reference and fast rows.

#include "krpBilateralKernels.h"

#include <climits>
#include <mutex>

namespace KRP::Kernels {
ProgramSource const krpCrossBilateralFilter_rpp{ProgramSource::HashOfName("krpCrossBilateralFilter")};
ProgramSource const krpCrossBilateralInpainter_rpp{ProgramSource::HashOfName("krpCrossBilateralInpainter")};
ProgramSource const krpManhattanDistanceTransform_rpp{ProgramSource::HashOfName("krpManhattanDistanceTransform")};
} // namespace KRP::Kernels

namespace KRP::BilateralFilter::Detail {

namespace {

using namespace KRP::Matching::Detail;
using KRP::Common::Detail::AnyChannels;
using KRP::Common::Detail::Channels;
using KRP::Common::Detail::ChannelRange;
using KRP::Common::Detail::InputParam;
using KRP::Common::Detail::MakeDefinition;
using KRP::Common::Detail::OutputParam;
using KRP::Common::Detail::RegisterKernel;
using KRP::Common::Detail::SameChannelsAs;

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

struct InpainterSettings {
    float colourScale[3]; // 1 / (2 sigma_c^2)
    int support;
    float spatialScale;   // 1 / (2 (support / 2)^2)
    float minimumWeight;
    int channels;         // of values and out
    int guideChannels;    // at most 3
};

// The sums of one pixel to fill: weighted by colour and space, and by space alone.
struct FillSums {
    float value[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    float weight = 0.0f;
    float spatialValue[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    float spatialWeight = 0.0f;
};

inline void FillTap(float mask, float const* v, float const* gq, float const* gp, float spatial,
                    InpainterSettings const& s, FillSums& sums)
{
    if (mask > kMaskThreshold) {
        return;
    }
    for (int c = 0; c < s.channels; ++c) {
        if (!Finite(v[c])) {
            return;
        }
    }
    float colour = 0.0f;
    for (int c = 0; c < s.guideChannels; ++c) {
        float const d = gq[c] - gp[c];
        colour += d * d * s.colourScale[c];
    }
    float const w = std::exp(-(spatial + colour));
    if (w >= s.minimumWeight) {
        for (int c = 0; c < s.channels; ++c) {
            sums.value[c] += w * v[c];
        }
        sums.weight += w;
    }
    float const ws = std::exp(-spatial);
    if (ws >= s.minimumWeight) {
        for (int c = 0; c < s.channels; ++c) {
            sums.spatialValue[c] += ws * v[c];
        }
        sums.spatialWeight += ws;
    }
}

void FillPixel(KernelImage const& mask, KernelImage const& guide, KernelImage const& values, KernelImage const& out,
               int x, int y, InpainterSettings const& s, KernelPath path)
{
    float gp[3] = {0.0f, 0.0f, 0.0f};
    for (int c = 0; c < s.guideChannels; ++c) {
        gp[c] = guide.at(x, y, c);
    }
    FillSums sums;
    float v[4], gq[3];
    bool const fast = path == KernelPath::Fast && mask.rowsContiguous() && guide.rowsContiguous() &&
                      values.rowsContiguous();
    for (int dy = -s.support; dy <= s.support; ++dy) {
        int const qy = y + dy;
        if (fast) {
            int x0 = x - s.support, x1 = x + s.support + 1;
            HeldColumns({&mask, &guide, &values}, qy, x0, x1);
            if (x1 <= x0) {
                continue;
            }
            float const* const m = mask.row(x0, qy, 0);
            float const* vRows[4];
            float const* gRows[3];
            for (int c = 0; c < s.channels; ++c) {
                vRows[c] = values.row(x0, qy, c);
            }
            for (int c = 0; c < s.guideChannels; ++c) {
                gRows[c] = guide.row(x0, qy, c);
            }
            for (int i = 0; i < x1 - x0; ++i) {
                if (m[i] > kMaskThreshold) {
                    continue;
                }
                for (int c = 0; c < s.channels; ++c) {
                    v[c] = vRows[c][i];
                }
                for (int c = 0; c < s.guideChannels; ++c) {
                    gq[c] = gRows[c][i];
                }
                int const dx = x0 + i - x;
                FillTap(m[i], v, gq, gp, static_cast<float>(dx * dx + dy * dy) * s.spatialScale, s, sums);
            }
            continue;
        }
        for (int dx = -s.support; dx <= s.support; ++dx) {
            int const qx = x + dx;
            if (!Holds({&mask, &guide, &values}, qx, qy)) {
                continue;
            }
            for (int c = 0; c < s.channels; ++c) {
                v[c] = values.at(qx, qy, c);
            }
            for (int c = 0; c < s.guideChannels; ++c) {
                gq[c] = guide.at(qx, qy, c);
            }
            FillTap(mask.at(qx, qy, 0), v, gq, gp, static_cast<float>(dx * dx + dy * dy) * s.spatialScale, s, sums);
        }
    }
    for (int c = 0; c < s.channels; ++c) {
        float result = values.at(x, y, c);
        if (sums.weight > 0.0f) {
            result = sums.value[c] / sums.weight;
        } else if (sums.spatialWeight > 0.0f) {
            result = sums.spatialValue[c] / sums.spatialWeight;
        }
        out.at(x, y, c) = result;
    }
}

void InpainterBand(KRP::Kernel::Launch const& launch, Box const& band, void*)
{
    KernelImage const distance = ViewOf(launch, 0);
    KernelImage const mask = ViewOf(launch, 1);
    KernelImage const guide = ViewOf(launch, 2);
    KernelImage const values = ViewOf(launch, 3);
    KernelImage const out = ViewOf(launch, 4);
    Float3 const sigma = launch.param<Float3>(0);
    int const support = std::max(0, launch.param<std::int32_t>(1));
    float const half = 0.5f * static_cast<float>(support);
    InpainterSettings s{};
    for (std::size_t c = 0; c < 3; ++c) {
        s.colourScale[c] = 1.0f / (2.0f * sigma[c] * sigma[c]);
    }
    s.support = support;
    s.spatialScale = support > 0 ? 1.0f / (2.0f * half * half) : 0.0f;
    s.minimumWeight = launch.param<float>(2);
    s.channels = std::min({launch.channels(), values.channels, out.channels, 4});
    s.guideChannels = std::min(guide.channels, 3);
    Box const cut = band.intersect(out.bounds)
                        .intersect(distance.bounds)
                        .intersect(mask.bounds)
                        .intersect(guide.bounds)
                        .intersect(values.bounds);
    KernelPath const path = KernelPathInUse();
    // No known pixel lies within the square window when the Manhattan distance exceeds twice its reach.
    float const reach = 2.0f * static_cast<float>(support);
    for (int y = cut.y; y < cut.t; ++y) {
        for (int x = cut.x; x < cut.r; ++x) {
            bool const fill = mask.at(x, y, 0) > kMaskThreshold;
            if (fill && distance.at(x, y, 0) <= reach) {
                FillPixel(mask, guide, values, out, x, y, s, path);
                continue;
            }
            for (int c = 0; c < s.channels; ++c) {
                out.at(x, y, c) = values.at(x, y, c);
            }
        }
    }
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
