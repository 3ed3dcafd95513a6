// The support-filter kernels: update limit, Lanczos resampler, unbiased downscale, luma into alpha, bilinear
// resize and the bounding-box reduction (the 3x3 median and joint bilateral upsampling have files of their own).

#include "krpJointBilateralKernels.h"
#include "krpMedianKernels.h"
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
    if (b.r <= b.x) {
        return;
    }
    // Every row reads the same columns with the same fractions: Grid::bilinear's terms, made once per band.
    auto const n = static_cast<std::size_t>(b.r - b.x);
    std::vector<std::ptrdiff_t> left(n), right(n);
    std::vector<float> fraction(n);
    std::ptrdiff_t const step = src.image.pixelStride;
    for (int i = b.x; i < b.r; ++i) {
        float const x = std::clamp((static_cast<float>(i) + 0.5f) / sx - 0.5f, 0.0f, maxX);
        int const i0 = std::min(static_cast<int>(x), src.width - 1);
        auto const k = static_cast<std::size_t>(i - b.x);
        left[k] = i0 * step;
        right[k] = std::min(i0 + 1, src.width - 1) * step;
        fraction[k] = x - static_cast<float>(i0);
    }
    for (int j = b.y; j < b.t; ++j) {
        float const y = std::clamp((static_cast<float>(j) + 0.5f) / sy - 0.5f, 0.0f, maxY);
        int const j0 = std::min(static_cast<int>(y), src.height - 1);
        int const j1 = std::min(j0 + 1, src.height - 1);
        float const fy = y - static_cast<float>(j0);
        for (int c = 0; c < channels; ++c) {
            float const* const row0 = &src(0, j0, c);
            float const* const row1 = &src(0, j1, c);
            for (std::size_t k = 0; k < n; ++k) {
                float const fx = fraction[k];
                float const top = row0[left[k]] + fx * (row0[right[k]] - row0[left[k]]);
                float const bottom = row1[left[k]] + fx * (row1[right[k]] - row1[left[k]]);
                out(b.x + static_cast<int>(k), j, c) = top + fy * (bottom - top);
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
    RegisterMedianKernels();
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
    RegisterJointBilateralKernels();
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
