// Joint bilateral upsampling of a low-resolution field onto a guide's grid (Kopf et al.), plain and masked.

#include "krpJointBilateralKernels.h"

#include "krpSolverKernels.h"
#include "krpSolverKernelViews.h"
#include "krpVectorClones.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace KRP::NLTDE::Detail {

namespace {

// 2^(i/32) for i < 32 as the bits of a double, less i/32 in the exponent field, so that adding k << 47 for a
// k that is i mod 32 gives 2^(k/32).
struct PowersOfTwo {
    std::uint64_t bits[32];
    PowersOfTwo()
    {
        for (std::uint64_t i = 0; i < 32; ++i) {
            double const power = std::exp2(static_cast<double>(i) / 32.0);
            std::uint64_t b;
            std::memcpy(&b, &power, sizeof b);
            bits[i] = b - (i << 52) / 32;
        }
    }
};

PowersOfTwo const kPowersOfTwo;

} // namespace

// x = (k + r) / 32 ln 2 with k whole and |r| <= 1/2; exp(x) = 2^(k/32) p(r) with a cubic p, in double, rounded
// once to float: the C library's single-precision exponential takes the same steps, so the bits are its own.
// Below the smallest argument whose exponential rounds to a nonzero float, and for NaN, the result is 0.
KRP_VECTOR_CLONES void Exponentials(float* values, int count)
{
    constexpr float kUnderflow = -0x1.9fe368p6f;
    constexpr double kToSteps = 0x1.71547652b82fep+0 * 32;
    constexpr double kRound = 0x1.8p+52; // adding and subtracting it rounds to a whole number
    constexpr double kC0 = 0x1.c6af84b912394p-5 / 32 / 32 / 32;
    constexpr double kC1 = 0x1.ebfce50fac4f3p-3 / 32 / 32;
    constexpr double kC2 = 0x1.62e42ff0c52d6p-1 / 32;
    std::uint64_t const* const powers = kPowersOfTwo.bits;
    for (int k = 0; k < count; ++k) {
        float const v = values[k];
        bool const under = !(v >= kUnderflow); // NaN too
        double const z = kToSteps * static_cast<double>(under ? 0.0f : v);
        double shifted = z + kRound;
        std::uint64_t steps;
        std::memcpy(&steps, &shifted, sizeof steps);
        shifted -= kRound;
        double const r = z - shifted;
        std::uint64_t const scaleBits = powers[steps % 32] + (steps << 47);
        double scale;
        std::memcpy(&scale, &scaleBits, sizeof scale);
        double const q = kC0 * r + kC1;
        double const r2 = r * r;
        double const y = (q * r2 + (kC2 * r + 1.0)) * scale;
        values[k] = under ? 0.0f : static_cast<float>(y);
    }
}

namespace {

// For guide pixel p the source position p_s = (p + 0.5) ws / wg - 0.5; over the source pixels q within the
// radius of round(p_s) the weights exp(-|p_s - q|^2 / 2 ss^2) exp(-|G(p) - G(q_g)|^2 / 2 sc^2), with q_g the
// guide pixel nearest to q's centre and G the guide's first three channels. Values are not rescaled. Where
// the weights vanish the spatial factor alone is used. With a mask (bound third), source pixels are weighted
// by the mask at q_g and the result is blended with what the destination holds by the mask at p. Non-finite
// source samples take no part; a non-finite guide difference gives the tap no colour weight.
//
// A band is made in three steps per run of a row: the exponents of every tap of every pixel of the run, their
// exponentials in one vectorised pass, and the weighted sums, tap by tap in the order of the window. The
// guide and mask at the nearest guide pixel of every source pixel, and the source with non-finite samples
// as 0, are first laid out as contiguous rows padded by the radius, with spatial factors of 0 for the taps
// outside the source: such taps add exact zeros, so the sums are those of the taps inside alone.
struct Axis {
    std::vector<int> centre;
    std::vector<float> factor; // taps per position
};

Axis MakeAxis(int from, int to, float toSource, int radius, float spatial, int sourceSize)
{
    Axis a;
    for (int p = from; p < to; ++p) {
        float const ps = (static_cast<float>(p) + 0.5f) * toSource - 0.5f;
        int const c = static_cast<int>(std::lround(ps));
        a.centre.push_back(c);
        for (int t = -radius; t <= radius; ++t) {
            float const d = ps - static_cast<float>(c + t);
            bool const inside = c + t >= 0 && c + t < sourceSize;
            a.factor.push_back(inside ? std::exp(-d * d * spatial) : 0.0f);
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

// Pixels of a row made together: enough exponentials for one vectorised pass, few enough to stay in cache.
constexpr int kRunPixels = 64;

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
    // sides: the guide's colour channels and (masked) the mask at the nearest guide pixel, and the source's
    // channels.
    int const first = ys.centre.front() - radius, last = ys.centre.back() + radius;
    int const rows = last - first + 1;
    int const pad = radius + 1;
    int const stride = src.width + 2 * pad;
    int const planes = colourChannels + channels + (Masked ? 1 : 0);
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
                plane(qj, colourChannels + c)[q] = Finite(s) ? s : 0.0f;
            }
            if (Masked) {
                plane(qj, planes - 1)[q] = mask.inside(gi, gj) ? UnitOrZero(mask(gi, gj)) : 0.0f;
            }
        }
    }

    std::vector<float> weights(static_cast<std::size_t>(kRunPixels) * taps * taps);
    for (int j = b.y; j < b.t; ++j) {
        std::size_t const row = static_cast<std::size_t>(j - b.y);
        int const cj = ys.centre[row];
        float const* const fy = &ys.factor[row * static_cast<std::size_t>(taps)];
        for (int run = b.x; run < b.r; run += kRunPixels) {
            int const runEnd = std::min(run + kRunPixels, b.r);
            // The exponents of the colour factors, tap by tap in window order.
            float* e = weights.data();
            for (int i = run; i < runEnd; ++i) {
                int const ci = xs.centre[static_cast<std::size_t>(i - b.x)];
                float own[3] = {0, 0, 0};
                for (int c = 0; c < colourChannels; ++c) {
                    own[c] = guide(i, j, c);
                }
                for (int tj = 0; tj < taps; ++tj) {
                    int const qj = cj - radius + tj;
                    for (int ti = 0; ti < taps; ++ti) {
                        int const qi = ci - radius + ti;
                        float d2 = 0.0f;
                        for (int c = 0; c < colourChannels; ++c) {
                            float const d = own[c] - plane(qj, c)[qi];
                            d2 += d * d;
                        }
                        *e++ = -d2 * colour;
                    }
                }
            }
            Exponentials(weights.data(), static_cast<int>(e - weights.data()));
            e = weights.data();
            for (int i = run; i < runEnd; ++i) {
                std::size_t const column = static_cast<std::size_t>(i - b.x);
                int const ci = xs.centre[column];
                float const* const fx = &xs.factor[column * static_cast<std::size_t>(taps)];
                float sum[4] = {0, 0, 0, 0}, sumSpatial[4] = {0, 0, 0, 0};
                float total = 0.0f, totalSpatial = 0.0f;
                for (int tj = 0; tj < taps; ++tj) {
                    int const qj = cj - radius + tj;
                    float const* const m = Masked ? plane(qj, planes - 1) + ci - radius : nullptr;
                    float const* s[4] = {};
                    for (int c = 0; c < channels; ++c) {
                        s[c] = plane(qj, colourChannels + c) + ci - radius;
                    }
                    for (int ti = 0; ti < taps; ++ti) {
                        float const ws = fx[ti] * fy[tj];
                        float w = ws * *e++;
                        float const mt = Masked ? m[ti] : 1.0f;
                        if (Masked) {
                            w *= mt;
                        }
                        for (int c = 0; c < channels; ++c) {
                            sum[c] += w * s[c][ti];
                            sumSpatial[c] += ws * mt * s[c][ti];
                        }
                        total += w;
                        totalSpatial += ws * mt;
                    }
                }
                float const blend = Masked ? (mask.inside(i, j) ? UnitOrZero(mask(i, j)) : 0.0f) : 1.0f;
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
