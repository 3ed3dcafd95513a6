// The support-filter kernels: 3x3 median, update limit, Lanczos resampler, unbiased downscale, joint
// bilateral upsampling (plain and masked), luma into alpha, bilinear resize and the bounding-box reduction.

#include "krpSolverKernels.h"
#include "krpSolverKernelViews.h"


#include <array>
#include <climits>
#include <cstdint>
#include <vector>

namespace KRP::Kernels {
#define KRP_SOLVER_PROGRAM(name) ProgramSource const name##_rpp(ProgramSource::HashOfName(#name))
KRP_SOLVER_PROGRAM(krpNLTDEMedian3x3Kernel);
KRP_SOLVER_PROGRAM(krpNLTDEMaskedMedian3x3Kernel);
KRP_SOLVER_PROGRAM(krpLimitVectorUpdate);
KRP_SOLVER_PROGRAM(krpResamplerKernel);
KRP_SOLVER_PROGRAM(krpUnbiasedDownscaleKernel);
KRP_SOLVER_PROGRAM(krpJointBilateralUpsampleKernel);
KRP_SOLVER_PROGRAM(krpJointBilateralUpsampleWithMaskKernel);
KRP_SOLVER_PROGRAM(krpMonoIntoAlphaKernel);
KRP_SOLVER_PROGRAM(krpResize2DBilinearKernel);
KRP_SOLVER_PROGRAM(krpBoundingBoxReductionKernel);
#undef KRP_SOLVER_PROGRAM
} // namespace KRP::Kernels

namespace KRP::NLTDE::Detail {

namespace {

float Median9(std::array<float, 9> v, int count)
{
    std::nth_element(v.begin(), v.begin() + count / 2, v.begin() + count);
    return v[static_cast<std::size_t>(count / 2)];
}

// The median of nine finite values by a fixed network of 19 compare-exchanges (the same value nth_element
// gives).
float MedianOfNine(float p0, float p1, float p2, float p3, float p4, float p5, float p6, float p7, float p8)
{
    auto const sort = [](float& a, float& b) {
        float const lo = std::min(a, b), hi = std::max(a, b);
        a = lo;
        b = hi;
    };
    sort(p1, p2);
    sort(p4, p5);
    sort(p7, p8);
    sort(p0, p1);
    sort(p3, p4);
    sort(p6, p7);
    sort(p1, p2);
    sort(p4, p5);
    sort(p7, p8);
    sort(p0, p3);
    sort(p5, p8);
    sort(p4, p7);
    sort(p3, p6);
    sort(p1, p4);
    sort(p2, p5);
    sort(p4, p7);
    sort(p4, p2);
    sort(p6, p4);
    sort(p4, p2);
    return p4;
}

// Bound: scratch (the input copy), [mask,] vectors. Per component, the median of the 3x3 neighbourhood of
// the scratch copy; with a mask only the neighbours whose mask is above 0.5 take part (none: unchanged).
// Non-finite samples never take part. Without a mask, rows of contiguous samples run through the network
// wherever all nine samples are finite.
template <bool Masked>
void MedianBand(Launch const& launch, Box const& band, void*)
{
    Grid const scratch = GridOf(launch, 0);
    Grid const out = GridOf(launch, Last(launch));
    Grid const mask = Masked ? GridOf(launch, 1) : Grid{};
    int const channels = std::min({launch.channels(), scratch.channels, out.channels});
    Box const b = RelativeBand(band, out);
    bool const rows = !Masked && scratch.image.rowsContiguous() && out.image.rowsContiguous();
    for (int j = b.y; j < b.t; ++j) {
        if (j < 1 || j + 1 >= scratch.height) {
            continue;
        }
        for (int c = 0; c < channels; ++c) {
            int const x0 = std::max(b.x, 1), x1 = std::min(b.r, scratch.width - 1);
            float const* const above = rows && x1 > x0 ? &scratch(x0, j + 1, c) : nullptr;
            float const* const row = rows && x1 > x0 ? &scratch(x0, j, c) : nullptr;
            float const* const below = rows && x1 > x0 ? &scratch(x0, j - 1, c) : nullptr;
            for (int i = x0; i < x1; ++i) {
                if (rows) {
                    int const x = i - x0;
                    float const v[9] = {below[x - 1], below[x], below[x + 1], row[x - 1], row[x],
                                        row[x + 1],   above[x - 1], above[x], above[x + 1]};
                    bool finite = true;
                    for (float e : v) {
                        finite = finite && Finite(e);
                    }
                    if (finite) {
                        out(i, j, c) = MedianOfNine(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8]);
                        continue;
                    }
                }
                std::array<float, 9> v{};
                int count = 0;
                for (int dj = -1; dj <= 1; ++dj) {
                    for (int di = -1; di <= 1; ++di) {
                        if (Masked && !(mask.inside(i + di, j + dj) && mask(i + di, j + dj) > 0.5f)) {
                            continue;
                        }
                        float const s = scratch(i + di, j + dj, c);
                        if (Finite(s)) {
                            v[static_cast<std::size_t>(count++)] = s;
                        }
                    }
                }
                if (count > 0) {
                    out(i, j, c) = Median9(v, count);
                }
            }
        }
    }
}

// Bound: fixed point, vectors. vectors = u0 + (u - u0) min(1, M / |u - u0|): the change keeps its direction
// and is at most M long; a non-finite change gives the fixed point.
void LimitUpdateBand(Launch const& launch, Box const& band, void*)
{
    Grid const fixed = GridOf(launch, 0);
    Grid const out = GridOf(launch, 1);
    float const limit = std::max(0.0f, launch.param<float>(0));
    Box const b = RelativeBand(band, out);
    for (int j = b.y; j < b.t; ++j) {
        for (int i = b.x; i < b.r; ++i) {
            float const x0 = fixed(i, j, 0), y0 = fixed(i, j, 1);
            float const dx = out(i, j, 0) - x0, dy = out(i, j, 1) - y0;
            float const length = std::sqrt(dx * dx + dy * dy);
            float const f = !Finite(length) ? 0.0f : (length > limit ? limit / length : 1.0f);
            out(i, j, 0) = x0 + f * (Finite(dx) ? dx : 0.0f);
            out(i, j, 1) = y0 + f * (Finite(dy) ? dy : 0.0f);
        }
    }
}

constexpr int kLanczosLobes = 3;

float Lanczos(float x)
{
    x = std::fabs(x);
    if (x < 1e-6f) {
        return 1.0f;
    }
    if (x >= static_cast<float>(kLanczosLobes)) {
        return 0.0f;
    }
    constexpr float pi = 3.14159265358979f;
    float const px = pi * x;
    return static_cast<float>(kLanczosLobes) * std::sin(px) * std::sin(px / kLanczosLobes) / (px * px);
}

// The normalised Lanczos taps of destination index d along one axis: source index first, count, weights.
struct Taps {
    int first = 0;
    int count = 0;
    std::array<float, 64> weight{};
};

Taps LanczosTaps(int d, int sourceSize, int destinationSize)
{
    float const ratio = static_cast<float>(sourceSize) / static_cast<float>(destinationSize);
    float const stretch = std::max(1.0f, ratio);
    float const centre = (static_cast<float>(d) + 0.5f) * ratio - 0.5f;
    float const support = kLanczosLobes * stretch;
    Taps taps;
    taps.first = static_cast<int>(std::floor(centre - support)) + 1;
    int const last = static_cast<int>(std::floor(centre + support));
    taps.count = std::min(last - taps.first + 1, static_cast<int>(taps.weight.size()));
    float sum = 0.0f;
    for (int t = 0; t < taps.count; ++t) {
        float const w = Lanczos((static_cast<float>(taps.first + t) - centre) / stretch);
        taps.weight[static_cast<std::size_t>(t)] = w;
        sum += w;
    }
    for (int t = 0; t < taps.count; ++t) {
        taps.weight[static_cast<std::size_t>(t)] /= sum;
    }
    return taps;
}

// Bound: source, destination. The source resampled to the destination's size by a separable Lanczos filter
// (3 lobes, widened by the ratio when shrinking), centres mapped pixel centre to pixel centre, source reads
// clamped to its edge. The two parameters (a bool and an int) are accepted and have no effect.
void ResamplerBand(Launch const& launch, Box const& band, void*)
{
    Grid const src = GridOf(launch, 0);
    Grid const out = GridOf(launch, 1);
    int const channels = std::min({launch.channels(), src.channels, out.channels});
    if (src.width <= 0 || src.height <= 0) {
        return;
    }
    Box const b = RelativeBand(band, out);
    std::vector<Taps> columns(static_cast<std::size_t>(b.width()));
    for (int i = b.x; i < b.r; ++i) {
        columns[static_cast<std::size_t>(i - b.x)] = LanczosTaps(i, src.width, out.width);
    }
    for (int j = b.y; j < b.t; ++j) {
        Taps const rows = LanczosTaps(j, src.height, out.height);
        for (int i = b.x; i < b.r; ++i) {
            Taps const& cols = columns[static_cast<std::size_t>(i - b.x)];
            for (int c = 0; c < channels; ++c) {
                float sum = 0.0f;
                for (int ty = 0; ty < rows.count; ++ty) {
                    int const sj = std::clamp(rows.first + ty, 0, src.height - 1);
                    float row = 0.0f;
                    for (int tx = 0; tx < cols.count; ++tx) {
                        int const si = std::clamp(cols.first + tx, 0, src.width - 1);
                        row += cols.weight[static_cast<std::size_t>(tx)] * src(si, sj, c);
                    }
                    sum += rows.weight[static_cast<std::size_t>(ty)] * row;
                }
                out(i, j, c) = sum;
            }
        }
    }
}

// Bound: source, destination; parameters sx, sy (destination size / source size). Destination pixel (i, j)
// reads the source bilinearly at ((i + 0.5) / sx - 0.5, (j + 0.5) / sy - 0.5), clamped to the source.
void UnbiasedDownscaleBand(Launch const& launch, Box const& band, void*)
{
    Grid const src = GridOf(launch, 0);
    Grid const out = GridOf(launch, 1);
    float const sx = launch.param<float>(0), sy = launch.param<float>(1);
    int const channels = std::min({launch.channels(), src.channels, out.channels});
    if (src.width <= 0 || src.height <= 0 || !(sx > 0.0f) || !(sy > 0.0f)) {
        return;
    }
    float const maxX = static_cast<float>(src.width - 1), maxY = static_cast<float>(src.height - 1);
    Box const b = RelativeBand(band, out);
    for (int j = b.y; j < b.t; ++j) {
        float const y = std::clamp((static_cast<float>(j) + 0.5f) / sy - 0.5f, 0.0f, maxY);
        for (int i = b.x; i < b.r; ++i) {
            float const x = std::clamp((static_cast<float>(i) + 0.5f) / sx - 0.5f, 0.0f, maxX);
            for (int c = 0; c < channels; ++c) {
                out(i, j, c) = src.bilinear(x, y, c);
            }
        }
    }
}

// Joint bilateral upsampling of a low-resolution field onto a guide's grid (Kopf et al.): for guide pixel p,
// the source position p_s = (p + 0.5) ws / wg - 0.5, and over the source pixels q within the radius of
// round(p_s), weights exp(-|p_s - q|^2 / 2 ss^2) exp(-|G(p) - G(q_g)|^2 / 2 sc^2) with q_g the guide pixel
// nearest to q's centre and G the guide's first three channels. Values are not rescaled. Where the weights
// vanish the spatial factor alone is used. With a mask (bound third), source pixels are weighted by the mask at
// q_g and the result is blended with what the destination holds by the mask at p.
//
// The position tables are made once per band: the source position and centre of every guide column and row,
// the spatial factor split into its x and y parts (exp(-dx^2 k) exp(-dy^2 k)), and the guide pixel nearest
// to every source column and row.
template <bool Masked>
void JointBilateralBand(Launch const& launch, Box const& band, void*)
{
    Grid const src = GridOf(launch, 0);
    Grid const guide = GridOf(launch, 1);
    Grid const mask = Masked ? GridOf(launch, 2) : Grid{};
    Grid const out = GridOf(launch, Last(launch));
    float const sigmaSpatial = launch.param<float>(0);
    float const sigmaColour = launch.param<float>(1);
    int const radius = std::clamp(launch.param<std::int32_t>(2), 0, 32);
    int const channels = std::min({launch.channels(), src.channels, out.channels});
    int const colourChannels = std::min(3, guide.channels);
    if (src.width <= 0 || src.height <= 0 || guide.width <= 0 || guide.height <= 0) {
        return;
    }
    float const spatial = 1.0f / (2.0f * std::max(sigmaSpatial * sigmaSpatial, 1e-12f));
    float const colour = 1.0f / (2.0f * std::max(sigmaColour * sigmaColour, 1e-12f));
    float const toSourceX = static_cast<float>(src.width) / static_cast<float>(guide.width);
    float const toSourceY = static_cast<float>(src.height) / static_cast<float>(guide.height);
    Box b = RelativeBand(band, out);
    b = {std::max(b.x, 0), std::max(b.y, 0), std::min(b.r, guide.width), std::min(b.t, guide.height)};
    if (b.r <= b.x || b.t <= b.y) {
        return;
    }
    int const taps = 2 * radius + 1;
    // Along one axis: the centre tap of every destination position and the spatial factor of each tap.
    struct Axis {
        std::vector<int> centre;
        std::vector<float> factor;
    };
    auto const axis = [&](int from, int to, float toSource) {
        Axis a;
        for (int p = from; p < to; ++p) {
            float const ps = (static_cast<float>(p) + 0.5f) * toSource - 0.5f;
            int const c = static_cast<int>(std::lround(ps));
            a.centre.push_back(c);
            for (int t = -radius; t <= radius; ++t) {
                float const d = ps - static_cast<float>(c + t);
                a.factor.push_back(std::exp(-d * d * spatial));
            }
        }
        return a;
    };
    Axis const xs = axis(b.x, b.r, toSourceX), ys = axis(b.y, b.t, toSourceY);
    // The guide pixel nearest to the centre of every source column and row.
    auto const nearest = [](int count, float toSource, int limit) {
        std::vector<int> g(static_cast<std::size_t>(count));
        for (int q = 0; q < count; ++q) {
            float const centre = (static_cast<float>(q) + 0.5f) / toSource - 0.5f;
            g[static_cast<std::size_t>(q)] = std::clamp(static_cast<int>(std::lround(centre)), 0, limit - 1);
        }
        return g;
    };
    std::vector<int> const guideColumn = nearest(src.width, toSourceX, guide.width);
    std::vector<int> const guideRow = nearest(src.height, toSourceY, guide.height);
    for (int j = b.y; j < b.t; ++j) {
        std::size_t const row = static_cast<std::size_t>(j - b.y);
        int const cj = ys.centre[row];
        float const* const fy = &ys.factor[row * static_cast<std::size_t>(taps)];
        for (int i = b.x; i < b.r; ++i) {
            std::size_t const column = static_cast<std::size_t>(i - b.x);
            int const ci = xs.centre[column];
            float const* const fx = &xs.factor[column * static_cast<std::size_t>(taps)];
            float own[3] = {0, 0, 0};
            for (int c = 0; c < colourChannels; ++c) {
                own[c] = guide(i, j, c);
            }
            float sum[4] = {0, 0, 0, 0}, sumSpatial[4] = {0, 0, 0, 0};
            float total = 0.0f, totalSpatial = 0.0f;
            for (int tj = 0; tj < taps; ++tj) {
                int const qj = cj - radius + tj;
                if (qj < 0 || qj >= src.height) {
                    continue;
                }
                int const gj = guideRow[static_cast<std::size_t>(qj)];
                for (int ti = 0; ti < taps; ++ti) {
                    int const qi = ci - radius + ti;
                    if (qi < 0 || qi >= src.width) {
                        continue;
                    }
                    int const gi = guideColumn[static_cast<std::size_t>(qi)];
                    float const ws = fx[ti] * fy[tj];
                    float d2 = 0.0f;
                    for (int c = 0; c < colourChannels; ++c) {
                        float const d = own[c] - guide(gi, gj, c);
                        d2 += d * d;
                    }
                    float w = ws * std::exp(-d2 * colour);
                    float m = 1.0f;
                    if (Masked) {
                        m = mask.inside(gi, gj) ? std::clamp(mask(gi, gj), 0.0f, 1.0f) : 0.0f;
                        m = Finite(m) ? m : 0.0f;
                        w *= m;
                    }
                    if (!Finite(w)) {
                        w = 0.0f;
                    }
                    for (int c = 0; c < channels; ++c) {
                        float const s = src(qi, qj, c);
                        if (!Finite(s)) {
                            continue;
                        }
                        sum[c] += w * s;
                        sumSpatial[c] += ws * m * s;
                    }
                    total += w;
                    totalSpatial += ws * m;
                }
            }
            float blend = 1.0f;
            if (Masked) {
                blend = mask.inside(i, j) ? std::clamp(mask(i, j), 0.0f, 1.0f) : 0.0f;
                blend = Finite(blend) ? blend : 0.0f;
            }
            for (int c = 0; c < channels; ++c) {
                float value;
                if (total >= 1e-8f) {
                    value = sum[c] / total;
                } else if (totalSpatial > 0.0f) {
                    value = sumSpatial[c] / totalSpatial;
                } else {
                    continue;
                }
                out(i, j, c) = Masked ? blend * value + (1.0f - blend) * out(i, j, c) : value;
            }
        }
    }
}

// Bound: the image, in place; parameters: float4 weights, bool (accepted, no effect). Alpha = the weighted
// sum of the image's channels.
void MonoIntoAlphaBand(Launch const& launch, Box const& band, void*)
{
    Grid const image = GridOf(launch, 0);
    std::array<float, 4> const weights = launch.param<std::array<float, 4>>(0);
    if (image.channels < 4) {
        return;
    }
    Box const b = RelativeBand(band, image);
    for (int j = b.y; j < b.t; ++j) {
        for (int i = b.x; i < b.r; ++i) {
            float sum = 0.0f;
            for (int c = 0; c < 4; ++c) {
                sum += weights[static_cast<std::size_t>(c)] * image(i, j, c);
            }
            image(i, j, 3) = sum;
        }
    }
}

// Bound: source, destination; parameters float2 (dw + 1) / (sw + 1), (dh + 1) / (sh + 1) and float2
// (sw + 1) / (dw + 1) - 1, (sh + 1) / (dh + 1) - 1. Destination pixel (i, j) reads the source bilinearly at
// ((i + 0.5) (1 + b.x) - 0.5, (j + 0.5) (1 + b.y) - 0.5), clamped to the source.
void Resize2DBilinearBand(Launch const& launch, Box const& band, void*)
{
    Grid const src = GridOf(launch, 0);
    Grid const out = GridOf(launch, 1);
    std::array<float, 2> const ratio = launch.param<std::array<float, 2>>(1);
    int const channels = std::min({launch.channels(), src.channels, out.channels});
    if (src.width <= 0 || src.height <= 0) {
        return;
    }
    float const maxX = static_cast<float>(src.width - 1), maxY = static_cast<float>(src.height - 1);
    Box const b = RelativeBand(band, out);
    for (int j = b.y; j < b.t; ++j) {
        float const y = std::clamp((static_cast<float>(j) + 0.5f) * (1.0f + ratio[1]) - 0.5f, 0.0f, maxY);
        for (int i = b.x; i < b.r; ++i) {
            float const x = std::clamp((static_cast<float>(i) + 0.5f) * (1.0f + ratio[0]) - 0.5f, 0.0f, maxX);
            for (int c = 0; c < channels; ++c) {
                out(i, j, c) = src.bilinear(x, y, c);
            }
        }
    }
}

// The bounding box of the pixels with any channel not 0, in the image's own coordinates: per band the
// smallest and largest x and y, combined in the finish step; (0, 0, -1, -1) when no pixel is set, which the
// host turns into an empty rectangle.
struct BoxPartial {
    std::int32_t x0, y0, x1, y1;
};

void BoundingBoxInit(Launch const&, void* partial)
{
    *static_cast<BoxPartial*>(partial) = {INT_MAX, INT_MAX, INT_MIN, INT_MIN};
}

void BoundingBoxBand(Launch const& launch, Box const& band, void* partial)
{
    KRP::Common::Detail::KernelImage const image = KRP::Common::Detail::ViewOf(launch, 0);
    auto& p = *static_cast<BoxPartial*>(partial);
    int const channels = std::min(launch.channels(), image.channels);
    for (int y = band.y; y < band.t; ++y) {
        for (int x = band.x; x < band.r; ++x) {
            bool set = false;
            for (int c = 0; c < channels && !set; ++c) {
                set = image.at(x, y, c) != 0.0f;
            }
            if (set) {
                p = {std::min(p.x0, x), std::min(p.y0, y), std::max(p.x1, x), std::max(p.y1, y)};
            }
        }
    }
}

void BoundingBoxFinish(Launch& launch, void const* const* partials, std::size_t count)
{
    BoxPartial box{INT_MAX, INT_MAX, INT_MIN, INT_MIN};
    for (std::size_t k = 0; k < count; ++k) {
        auto const& p = *static_cast<BoxPartial const*>(partials[k]);
        box = {std::min(box.x0, p.x0), std::min(box.y0, p.y0), std::max(box.x1, p.x1), std::max(box.y1, p.y1)};
    }
    if (box.x1 < box.x0) {
        box = {0, 0, -1, -1};
    }
    launch.setOutput(0, std::array<std::int32_t, 4>{box.x0, box.y0, box.x1, box.y1});
}

} // namespace

void RegisterFieldKernels()
{
    using namespace KRP::Kernels;
    using CodeGen::kParamBool;
    using CodeGen::kParamFloat;
    using CodeGen::kParamInt;
    RegisterKernel(krpNLTDEMedian3x3Kernel_rpp, MakeDefinition("krpNLTDEMedian3x3Kernel", MedianBand<false>),
                   {Formats({2, 2}), Formats({1, 1})});
    RegisterKernel(krpNLTDEMaskedMedian3x3Kernel_rpp,
                   MakeDefinition("krpNLTDEMaskedMedian3x3Kernel", MedianBand<true>), {Formats({2, 1, 2})});
    RegisterKernel(krpLimitVectorUpdate_rpp,
                   MakeDefinition("krpLimitVectorUpdate", LimitUpdateBand,
                                  {InputParam("krpLimitVectorUpdate", "maximumUpdate", kParamFloat)}),
                   {Formats({2, 2})});
    RegisterKernel(krpResamplerKernel_rpp,
                   MakeDefinition("krpResamplerKernel", ResamplerBand,
                                  {InputParam("krpResamplerKernel", "flag", kParamBool),
                                   InputParam("krpResamplerKernel", "lobes", kParamInt)}),
                   {Formats({1, 1}), Formats({2, 2}), Formats({4, 4})});
    RegisterKernel(krpUnbiasedDownscaleKernel_rpp,
                   MakeDefinition("krpUnbiasedDownscaleKernel", UnbiasedDownscaleBand,
                                  {InputParam("krpUnbiasedDownscaleKernel", "sx", kParamFloat),
                                   InputParam("krpUnbiasedDownscaleKernel", "sy", kParamFloat)}),
                   {Formats({1, 1}), Formats({2, 2}), Formats({4, 4})});
    auto const jointParams = [](char const* kernel, bool masked) {
        std::vector<JIT::ParamDecl> params{InputParam(kernel, "sigmaSpatial", kParamFloat),
                                           InputParam(kernel, "sigmaColour", kParamFloat),
                                           InputParam(kernel, "radius", kParamInt)};
        if (masked) {
            for (char const* name : {"extentWidth", "extentHeight", "originX", "originY"}) {
                params.push_back(InputParam(kernel, name, kParamInt));
            }
        }
        return params;
    };
    RegisterKernel(krpJointBilateralUpsampleKernel_rpp,
                   MakeDefinition("krpJointBilateralUpsampleKernel", JointBilateralBand<false>,
                                  jointParams("krpJointBilateralUpsampleKernel", false)),
                   {Formats({2, 4, 2}), Formats({1, 4, 1})});
    RegisterKernel(krpJointBilateralUpsampleWithMaskKernel_rpp,
                   MakeDefinition("krpJointBilateralUpsampleWithMaskKernel", JointBilateralBand<true>,
                                  jointParams("krpJointBilateralUpsampleWithMaskKernel", true)),
                   {Formats({2, 4, 1, 2})});
    RegisterKernel(krpMonoIntoAlphaKernel_rpp,
                   MakeDefinition("krpMonoIntoAlphaKernel", MonoIntoAlphaBand,
                                  {InputParam("krpMonoIntoAlphaKernel", "weights", kParamFloat, 4),
                                   InputParam("krpMonoIntoAlphaKernel", "flag", kParamBool)},
                                  0),
                   {Formats({4})});
    RegisterKernel(krpResize2DBilinearKernel_rpp,
                   MakeDefinition("krpResize2DBilinearKernel", Resize2DBilinearBand,
                                  {InputParam("krpResize2DBilinearKernel", "scale", kParamFloat, 2),
                                   InputParam("krpResize2DBilinearKernel", "ratio", kParamFloat, 2)}),
                   {Formats({1, 1}), Formats({2, 2}), Formats({4, 4})});
    JIT::KernelDefinition box = MakeDefinition("krpBoundingBoxReductionKernel", BoundingBoxBand,
                                               {OutputParam("krpBoundingBoxReductionKernel", "box", kParamInt, 4)}, 0);
    box.partialBytes = sizeof(BoxPartial);
    box.initPartial = BoundingBoxInit;
    box.finish = BoundingBoxFinish;
    RegisterKernel(krpBoundingBoxReductionKernel_rpp, box, {Formats({1}), Formats({2}), Formats({4})});
}

} // namespace KRP::NLTDE::Detail
