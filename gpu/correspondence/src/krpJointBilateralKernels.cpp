// Joint bilateral upsampling of a low-resolution field onto a guide's grid (Kopf et al.), plain and masked.

#include "krpJointBilateralKernels.h"

#include "krpExponentials.h"
#include "krpSolverKernels.h"
#include "krpSolverKernelViews.h"
#include "krpVectorClones.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace KRP::NLTDE::Detail {

namespace {

// For guide pixel p the source position p_s = (p + 0.5) ws / wg - 0.5; over the source pixels q within the
// radius of round(p_s) the weights exp(-|p_s - q|^2 / 2 ss^2) exp(-|G(p) - G(q_g)|^2 / 2 sc^2), with q_g the
// guide pixel nearest to q's centre and G the guide's first three channels. Values are not rescaled. Where
// the weights vanish the spatial factor alone is used. With a mask (bound third), source pixels are weighted
// by the mask at q_g and the result is blended with what the destination holds by the mask at p. Non-finite
// source samples take no part; a non-finite guide difference gives the tap no colour weight.
//
// A band first lays out, for the source rows it reads, the guide's colour and (masked) the mask at every
// source pixel's nearest guide pixel, and the source with non-finite samples as 0, as contiguous rows padded
// beyond the radius; taps outside the source get a spatial factor of 0, so they add exact zeros and the sums
// are those of the taps inside alone. Then, a chunk of the band's columns at a time, each of those rows is laid
// out once more along the band's pixels, tap column by tap column (the sample under tap column t of every pixel
// in a row of its own), so that the rows of pixels, which share their source rows, read contiguous samples
// instead of gathering them. Runs of a row's pixels are made across the pixels, tap by tap in the window's order:
// the exponents of the colour factors, their exponentials in one vectorised pass, and each pixel's weighted sums,
// which therefore add their terms in the same order as a pixel-by-pixel loop.
struct Axis {
    int positions = 0;
    std::vector<int> centre;
    std::vector<float> factor; // tap-major: factor[t * positions + p]
};

Axis MakeAxis(int from, int to, float toSource, int radius, float spatial, int sourceSize)
{
    Axis a;
    a.positions = to - from;
    int const taps = 2 * radius + 1;
    a.factor.resize(static_cast<std::size_t>(taps) * a.positions);
    for (int p = from; p < to; ++p) {
        float const ps = (static_cast<float>(p) + 0.5f) * toSource - 0.5f;
        int const c = static_cast<int>(std::lround(ps));
        a.centre.push_back(c);
        for (int t = 0; t < taps; ++t) {
            float const d = ps - static_cast<float>(c - radius + t);
            bool const inside = c - radius + t >= 0 && c - radius + t < sourceSize;
            a.factor[static_cast<std::size_t>(t) * a.positions + (p - from)] =
                inside ? std::exp(-d * d * spatial) : 0.0f;
        }
    }
    return a;
}

// The guide pixel nearest to the centre of every source column or row.
std::vector<int> NearestGuide(int count, float toSource, int limit)
{
    std::vector<int> g(static_cast<std::size_t>(count));
    for (int q = 0; q < count; ++q) {
        float const centre = (static_cast<float>(q) + 0.5f) / toSource - 0.5f;
        g[static_cast<std::size_t>(q)] = std::clamp(static_cast<int>(std::lround(centre)), 0, limit - 1);
    }
    return g;
}

float UnitOrZero(float m)
{
    float const unit = std::clamp(m, 0.0f, 1.0f);
    return Finite(unit) ? unit : 0.0f;
}

// One tap of n pixels: x = -|own - G|^2 colour over three colour planes, G the guide's colour under the tap of
// each pixel.
KRP_VECTOR_CLONES void TapExponents(float const* __restrict own0, float const* __restrict own1,
                                    float const* __restrict own2, float const* __restrict g0,
                                    float const* __restrict g1, float const* __restrict g2, int n, float colour,
                                    float* __restrict x)
{
    for (int p = 0; p < n; ++p) {
        float const d0 = own0[p] - g0[p], d1 = own1[p] - g1[p], d2 = own2[p] - g2[p];
        float sum = 0.0f;
        sum += d0 * d0;
        sum += d1 * d1;
        sum += d2 * d2;
        x[p] = -sum * colour;
    }
}

// One tap of n pixels added to a channel's sums: the bilateral sum with weight w = fx fy e [m] and the
// spatial one with weight fx fy [m], with s and m the source and mask under the tap of each pixel.
template <bool Masked>
KRP_VECTOR_CLONES void AccumulateTap(float const* __restrict fx, float fy, float const* __restrict e,
                                     float const* __restrict m, float const* __restrict s, int n,
                                     float* __restrict sum, float* __restrict sumSpatial)
{
    for (int p = 0; p < n; ++p) {
        float const ws = fx[p] * fy;
        float const mt = Masked ? m[p] : 1.0f;
        float const w = Masked ? (ws * e[p]) * mt : ws * e[p];
        float const v = s[p];
        sum[p] += w * v;
        sumSpatial[p] += ws * mt * v;
    }
}

template <bool Masked>
KRP_VECTOR_CLONES void AccumulateTotals(float const* __restrict fx, float fy, float const* __restrict e,
                                        float const* __restrict m, int n, float* __restrict total,
                                        float* __restrict totalSpatial)
{
    for (int p = 0; p < n; ++p) {
        float const ws = fx[p] * fy;
        float const mt = Masked ? m[p] : 1.0f;
        float const w = Masked ? (ws * e[p]) * mt : ws * e[p];
        total[p] += w;
        totalSpatial[p] += ws * mt;
    }
}

// Pixels of a row made together: enough for the vector loops, few enough that a run's exponentials stay in
// cache.
constexpr int kRunPixels = 64;
// The samples of a chunk's rows laid out along its pixels, at most: they stay in a core's second-level cache.
constexpr std::size_t kChunkSamples = 64 * 1024;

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
    int const channels = std::min({launch.channels(), src.channels, out.channels, 4});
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
    Axis const xs = MakeAxis(b.x, b.r, toSourceX, radius, spatial, src.width);
    Axis const ys = MakeAxis(b.y, b.t, toSourceY, radius, spatial, src.height);
    std::vector<int> const guideColumn = NearestGuide(src.width, toSourceX, guide.width);
    std::vector<int> const guideRow = NearestGuide(src.height, toSourceY, guide.height);

    // Source rows first - radius .. last + radius of the band, each padded by more than the radius on both
    // sides: three colour planes (0 beyond the guide's colour channels, which then add exact zeros), the
    // source's channels and (masked) the mask.
    int const first = ys.centre.front() - radius, last = ys.centre.back() + radius;
    int const rows = last - first + 1;
    int const pad = radius + 1;
    int const stride = src.width + 2 * pad;
    int const planes = 3 + channels + (Masked ? 1 : 0);
    std::vector<float> table(static_cast<std::size_t>(rows) * planes * stride, 0.0f);
    auto const plane = [&](int qj, int p) {
        return table.data() + (static_cast<std::size_t>(qj - first) * planes + p) * stride + pad;
    };
    for (int qj = std::max(first, 0); qj <= std::min(last, src.height - 1); ++qj) {
        int const gj = guideRow[static_cast<std::size_t>(qj)];
        for (int q = 0; q < src.width; ++q) {
            int const gi = guideColumn[static_cast<std::size_t>(q)];
            for (int c = 0; c < colourChannels; ++c) {
                plane(qj, c)[q] = guide(gi, gj, c);
            }
            for (int c = 0; c < channels; ++c) {
                float const s = src(q, qj, c);
                plane(qj, 3 + c)[q] = Finite(s) ? s : 0.0f;
            }
            if (Masked) {
                plane(qj, planes - 1)[q] = mask.inside(gi, gj) ? UnitOrZero(mask(gi, gj)) : 0.0f;
            }
        }
    }

    // A chunk of columns, a whole number of runs, whose rows fit kChunkSamples (one run at the least).
    std::size_t const lanes = static_cast<std::size_t>(rows) * planes * taps;
    int const chunk =
        std::max(kRunPixels, static_cast<int>(kChunkSamples / lanes) / kRunPixels * kRunPixels);
    std::vector<float> laidOut(lanes * static_cast<std::size_t>(chunk));
    auto const lane = [&](int qj, int p, int ti) {
        return laidOut.data() + ((static_cast<std::size_t>(qj - first) * planes + p) * taps + ti) * chunk;
    };

    auto const runArray = [](std::size_t count) { return std::vector<float>(count * kRunPixels, 0.0f); };
    std::vector<float> exponents = runArray(static_cast<std::size_t>(taps) * taps);
    std::vector<float> own = runArray(3), sums = runArray(2 * static_cast<std::size_t>(channels)), totals = runArray(2);
    for (int from = b.x; from < b.r; from += chunk) {
        int const width = std::min(chunk, b.r - from);
        int const* const at = &xs.centre[static_cast<std::size_t>(from - b.x)];
        for (int qj = first; qj <= last; ++qj) {
            for (int p = 0; p < planes; ++p) {
                for (int ti = 0; ti < taps; ++ti) {
                    float const* const samples = plane(qj, p) + (ti - radius);
                    float* const out = lane(qj, p, ti);
                    for (int x = 0; x < width; ++x) {
                        out[x] = samples[at[x]];
                    }
                }
            }
        }
        for (int j = b.y; j < b.t; ++j) {
            std::size_t const row = static_cast<std::size_t>(j - b.y);
            int const cj = ys.centre[row];
            for (int run = from; run < from + width; run += kRunPixels) {
                int const n = std::min(kRunPixels, from + width - run);
                int const offset = run - from;
                for (int c = 0; c < colourChannels; ++c) {
                    for (int p = 0; p < n; ++p) {
                        own[static_cast<std::size_t>(c) * kRunPixels + p] = guide(run + p, j, c);
                    }
                }
                float* const own0 = own.data();
                float* const own1 = own0 + kRunPixels;
                float* const own2 = own1 + kRunPixels;
                for (int tj = 0; tj < taps; ++tj) {
                    int const qj = cj - radius + tj;
                    for (int ti = 0; ti < taps; ++ti) {
                        TapExponents(own0, own1, own2, lane(qj, 0, ti) + offset, lane(qj, 1, ti) + offset,
                                     lane(qj, 2, ti) + offset, n, colour,
                                     &exponents[static_cast<std::size_t>(tj * taps + ti) * kRunPixels]);
                    }
                }
                Common::Detail::Exponentials(exponents.data(), taps * taps * kRunPixels);
                std::fill(sums.begin(), sums.end(), 0.0f);
                std::fill(totals.begin(), totals.end(), 0.0f);
                for (int tj = 0; tj < taps; ++tj) {
                    int const qj = cj - radius + tj;
                    float const fy = ys.factor[static_cast<std::size_t>(tj) * ys.positions + row];
                    for (int ti = 0; ti < taps; ++ti) {
                        float const* const fx = &xs.factor[static_cast<std::size_t>(ti) * xs.positions + (run - b.x)];
                        float const* const e = &exponents[static_cast<std::size_t>(tj * taps + ti) * kRunPixels];
                        float const* const m = Masked ? lane(qj, planes - 1, ti) + offset : nullptr;
                        for (int c = 0; c < channels; ++c) {
                            AccumulateTap<Masked>(fx, fy, e, m, lane(qj, 3 + c, ti) + offset, n,
                                                  &sums[static_cast<std::size_t>(2 * c) * kRunPixels],
                                                  &sums[static_cast<std::size_t>(2 * c + 1) * kRunPixels]);
                        }
                        AccumulateTotals<Masked>(fx, fy, e, m, n, totals.data(), totals.data() + kRunPixels);
                    }
                }
                for (int p = 0; p < n; ++p) {
                    int const i = run + p;
                    float const total = totals[static_cast<std::size_t>(p)];
                    float const totalSpatial = totals[static_cast<std::size_t>(kRunPixels + p)];
                    float const blend = Masked ? (mask.inside(i, j) ? UnitOrZero(mask(i, j)) : 0.0f) : 1.0f;
                    for (int c = 0; c < channels; ++c) {
                        float const sum = sums[static_cast<std::size_t>(2 * c) * kRunPixels + p];
                        float const sumSpatial = sums[static_cast<std::size_t>(2 * c + 1) * kRunPixels + p];
                        float value;
                        if (total >= 1e-8f) {
                            value = sum / total;
                        } else if (totalSpatial > 0.0f) {
                            value = sumSpatial / totalSpatial;
                        } else {
                            continue;
                        }
                        out(i, j, c) = Masked ? blend * value + (1.0f - blend) * out(i, j, c) : value;
                    }
                }
            }
        }
    }
}

} // namespace

void RegisterJointBilateralKernels()
{
    using namespace KRP::Kernels;
    using CodeGen::kParamFloat;
    using CodeGen::kParamInt;
    auto const params = [](char const* kernel, bool masked) {
        std::vector<JIT::ParamDecl> list{InputParam(kernel, "sigmaSpatial", kParamFloat),
                                         InputParam(kernel, "sigmaColour", kParamFloat),
                                         InputParam(kernel, "radius", kParamInt)};
        if (masked) {
            for (char const* name : {"extentWidth", "extentHeight", "originX", "originY"}) {
                list.push_back(InputParam(kernel, name, kParamInt));
            }
        }
        return list;
    };
    RegisterKernel(krpJointBilateralUpsampleKernel_rpp,
                   MakeDefinition("krpJointBilateralUpsampleKernel", JointBilateralBand<false>,
                                  params("krpJointBilateralUpsampleKernel", false)),
                   {Formats({2, 4, 2}), Formats({1, 4, 1})});
    RegisterKernel(krpJointBilateralUpsampleWithMaskKernel_rpp,
                   MakeDefinition("krpJointBilateralUpsampleWithMaskKernel", JointBilateralBand<true>,
                                  params("krpJointBilateralUpsampleWithMaskKernel", true)),
                   {Formats({2, 4, 1, 2})});
}

} // namespace KRP::NLTDE::Detail
