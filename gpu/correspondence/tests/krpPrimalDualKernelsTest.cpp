// The kernels of one warp against plain loops: the prior weights, one dual step (which would differ if the
// Main/Boundary split wrote a pixel twice or missed one), the fused iteration against the separate dual and
// primal steps, the adjointness of the dual layout and the primal gather, the dual's bounds, the NCC Taylor
// coefficients on known sub-pixel shifts and of the warped luma alone, and the row loops of the data term, of the
// three-frame steps and of the re-assignment against their per-pixel loops.

#include "correspondence/krpBlockMatchingInitialiser.h"
#include "correspondence/krpDualUpdaters.h"
#include "correspondence/krpPrimalUpdater.h"
#include "correspondence/krpPriorWeights.h"
#include "correspondence/krpSolverSupportFilters.h"

#include "krpNCCTaylor.h"
#include "krpNonLocalLinks.h"
#include "krpPrimalStep.h"
#include "krpSolverLaunch.h"
#include "krpSolverTestImages.h"

#include "KRP/Parallel/Parallel.h"

#include "picture/krpImageWarper.h"

#include "imageops/krpMergeAndCopy.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <random>

namespace KRP::NLTDE {
namespace {

using namespace Testing;
using Detail::kLinkOffsets;

struct Size {
    int w;
    int h;
    int n;
};

class PriorKernels : public testing::TestWithParam<Size> {
protected:
    NLTDE_Energy energy() const
    {
        NLTDE_Energy e;
        e.NLNeighbourhoodSize = GetParam().n;
        e.NLAlpha = 0.1f;
        e.NLBeta = 4.0f;
        return e;
    }

public:
    // A uniform value in [-1, 1) hashed from the seed and the sample's place (a generator seeded per sample cost
    // most of the time of the larger levels).
    static float Random(unsigned seed, int i, int j, int c)
    {
        std::uint64_t z = (std::uint64_t{seed} << 48) ^ (static_cast<std::uint64_t>(static_cast<unsigned>(i)) << 24) ^
                          (static_cast<std::uint64_t>(static_cast<unsigned>(j)) << 4) ^ static_cast<unsigned>(c);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        z ^= z >> 31;
        return static_cast<float>(z >> 40) * 0x1p-23f - 1.0f;
    }
};

TEST_P(PriorKernels, WeightsMatchThePlainLoop)
{
    auto const [w, h, n] = GetParam();
    Image const guide = MakeImage({3, -2, 3 + w, h - 2}, 4, [](int i, int j, int c) { return 0.5f + 0.2f * Random(1, i, j, c); });
    Image const weights = MakeImage({0, 0, n * w, h}, 1, [](int, int, int) { return -7.0f; });
    SpatialPriorWeightsCalculator(19).process(guide, weights, energy());
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i)
            for (int k = 0; k < n; ++k) {
                auto const o = kLinkOffsets[static_cast<std::size_t>(k)];
                float expected = 0.0f;
                if (i + o.dx < w && j + o.dy >= 0 && j + o.dy < h) {
                    float d2 = 0.0f;
                    for (int c = 0; c < 3; ++c) {
                        float const d = At(guide, i, j, c) - At(guide, i + o.dx, j + o.dy, c);
                        d2 += d * d;
                    }
                    expected = std::exp(-Detail::LinkLength(k) / 4.0f - std::sqrt(d2) / 0.1f);
                }
                ASSERT_NEAR(At(weights, k * w + i, j), expected, 1e-6f) << i << ", " << j << ", link " << k;
            }
}

// Flattening weights made without it gives bit for bit the flattened weights made from the guide, with and
// without a mask, over fields whose changes across links are small, large, infinite or NaN.
TEST_P(PriorKernels, FlatteningKeptWeightsGivesTheFlattenedWeights)
{
    auto const [w, h, n] = GetParam();
    Box const level{0, 0, w, h}, links{0, 0, n * w, h};
    NLTDE_Energy e = energy();
    e.priorFlatteningThreshold = 0.25f;
    ImageTuple guides, fields, masks, direct, kept, flattened;
    for (int f = 0; f < 2; ++f) {
        unsigned const s = 60u + 10u * static_cast<unsigned>(f);
        guides.add(MakeImage(level, 4, [s](int i, int j, int c) { return 0.5f + 0.2f * Random(s, i, j, c); }));
        fields.add(MakeImage(level, 2, [s](int i, int j, int c) {
            float const r = Random(s + 1, i, j, c);
            return r > 0.95f ? std::numeric_limits<float>::quiet_NaN() : (r < -0.95f ? INFINITY : 2.0f * r);
        }));
        masks.add(MakeImage(level, 1, [s](int i, int j, int) { return 0.5f + 0.7f * Random(s + 2, i, j, 0); }));
        for (ImageTuple* t : {&direct, &kept, &flattened}) {
            t->add(MakeImage(links, 1, [](int, int, int) { return -3.0f; }));
        }
    }
    SpatialPriorWeightsCalculator const calculator(19);
    for (bool const masked : {false, true}) {
        SCOPED_TRACE(masked ? "masked" : "unmasked");
        ImageTuple const noMasks, &m = masked ? masks : noMasks;
        calculator.process(guides, fields, m, direct, e);
        calculator.process(guides, m, kept, e);
        calculator.flatten(kept, fields, flattened, e);
        for (int f = 0; f < 2; ++f)
            for (int j = 0; j < h; ++j)
                for (int i = 0; i < n * w; ++i) {
                    float const a = At(flattened.at(f), i, j), b = At(direct.at(f), i, j);
                    ASSERT_EQ(std::bit_cast<std::uint32_t>(a), std::bit_cast<std::uint32_t>(b))
                        << "field " << f << ", link " << i / w << " of " << i % w << ", " << j << ": " << a << " against "
                        << b;
                }
    }
}

// One dual step from random duals: the reference applies the step once per link; a pixel written twice by
// overlapping launches, or not at all, would differ. Every dual stays in [-1, 1] for huge differences.
TEST_P(PriorKernels, OneDualStepMatchesThePlainLoop)
{
    auto const [w, h, n] = GetParam();
    Image const u = MakeImage({0, 0, w, h}, 2, [](int i, int j, int c) { return 50.0f * Random(2, i, j, c); });
    Image const weights = MakeImage({0, 0, n * w, h}, 1, [&](int i, int j, int) {
        int const k = i / w, x = i % w;
        auto const o = kLinkOffsets[static_cast<std::size_t>(k)];
        bool const inside = x + o.dx < w && j + o.dy >= 0 && j + o.dy < h;
        return inside && Random(3, i, j, 0) > -0.8f ? 0.5f + 0.5f * Random(4, i, j, 0) : 0.0f;
    });
    auto const start = [](int i, int j, int c) { return 0.9f * Random(5, i, j, c); };
    Image const dual = MakeImage({0, 0, n * w, h}, 2, start);
    NLTDE_Energy const e = energy();
    SpatialDualUpdater(19).process(u, dual, weights, e);
    float const gain = 0.5f * Detail::kDualStep;
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i)
            for (int k = 0; k < n; ++k)
                for (int c = 0; c < 2; ++c) {
                    auto const o = kLinkOffsets[static_cast<std::size_t>(k)];
                    float expected = 0.0f;
                    if (At(weights, k * w + i, j) > 0.0f) {
                        float const du = At(u, i + o.dx, j + o.dy, c) - At(u, i, j, c);
                        expected = std::clamp((start(k * w + i, j, c) + gain * du) / (1.0f + gain * e.huberThreshold),
                                              -1.0f, 1.0f);
                    }
                    float const got = At(dual, k * w + i, j, c);
                    ASSERT_NEAR(got, expected, 1e-5f) << i << ", " << j << ", link " << k;
                    ASSERT_LE(std::fabs(got), 1.0f);
                }
}

// <K u, y> from a loop over the links equals <u, K^T y> from the primal kernels' gather (read back through a
// primal step with the data, coherence and alignment terms off and A = B = 1, where u - u+ = K^T y / S).
TEST_P(PriorKernels, PrimalGatherIsTheAdjointOfTheDualLayout)
{
    auto const [w, h, n] = GetParam();
    Image const guide = MakeImage({0, 0, w, h}, 4, [](int i, int j, int c) { return 0.5f + 0.2f * Random(6, i, j, c); });
    Image const weights = MakeImage({0, 0, n * w, h}, 1, [](int, int, int) { return 0.0f; });
    NLTDE_Energy e = energy();
    SpatialPriorWeightsCalculator(19).process(guide, weights, e);
    auto const uValue = [](int i, int j, int c) { return Random(7, i, j, c); };
    Image const u = MakeImage({0, 0, w, h}, 2, uValue);
    Image const dual = MakeImage({0, 0, n * w, h}, 2, [](int i, int j, int c) { return Random(8, i, j, c); });
    Image const zero2 = MakeImage({0, 0, w, h}, 2, [](int, int, int) { return 0.0f; });
    Image const zero1 = MakeImage({0, 0, w, h}, 1, [](int, int, int) { return 0.0f; });
    Image const zero4 = MakeImage({0, 0, w, h}, 4, [](int, int, int) { return 0.0f; });
    e.dataTermGain = 0.0f;
    e.coherenceGain = 0.0f;
    e.primalKernelParameterA = 1.0f;
    e.primalKernelParameterB = 1.0f;
    auto const tuple = [](Image const& a) {
        ImageTuple t;
        t.add(a);
        return t;
    };
    PrimalUpdater(19).process(tuple(u), tuple(dual), tuple(weights), tuple(zero2), tuple(zero4), tuple(zero1),
                              ImageTuple(), tuple(zero2), {}, e);
    double ku = 0.0, ukt = 0.0;
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) {
            float S = 0.0f;
            for (int k = 0; k < n; ++k) {
                auto const o = kLinkOffsets[static_cast<std::size_t>(k)];
                float const wk = At(weights, k * w + i, j);
                S += wk;
                if (i - o.dx >= 0 && i - o.dx < w && j - o.dy >= 0 && j - o.dy < h) {
                    S += At(weights, k * w + i - o.dx, j - o.dy);
                }
                if (wk > 0.0f) {
                    for (int c = 0; c < 2; ++c) {
                        ku += wk * (uValue(i + o.dx, j + o.dy, c) - uValue(i, j, c)) * At(dual, k * w + i, j, c);
                    }
                }
            }
            for (int c = 0; c < 2; ++c) {
                ukt += uValue(i, j, c) * (uValue(i, j, c) - At(u, i, j, c)) * S;
            }
        }
    EXPECT_NEAR(ku, ukt, 1e-4 * std::max(1.0, std::fabs(ku)));
}

// The fused iteration (each field's dual step and primal step in one pass over its rows, by row loops up to the
// level's edges) gives bit for bit what the dual step of both fields and then the primal step of both give (the
// primal kernels pixel by pixel at the borders), with every term of the primal step on (data, occlusions,
// masks, coherence with the other field as it is being stepped) with and without alignment (which the row loops
// leave to the per-pixel step), from given duals or from duals taken as 0 (the fresh start of a warp, over
// duals that hold garbage). Three iterations in a row: each launch of a field's runs makes the duals at the run
// edges of the next field, or of the first field for the next iteration, which the separate launches make in turn
// (the largest level is stepped in several runs); each field's launch keeps the field as it was before the
// iteration. The same iterations as one block (one parallel region) give the same fields, duals and kept fields.
TEST_P(PriorKernels, FusedIterationGivesTheDualThenThePrimalSteps)
{
    int const kIterations = 3;
    auto const [w, h, n] = GetParam();
    Box const level{0, 0, w, h}, links{0, 0, n * w, h};
    NLTDE_Energy e = energy();
    e.coherenceGain = 0.5f;
    e.NCCReweightingFactor = 0.3f;
    Image const guide = MakeImage(level, 4, [](int i, int j, int c) { return 0.5f + 0.2f * Random(9, i, j, c); });
    Image const weights = MakeImage(links, 1, [](int, int, int) { return 0.0f; });
    SpatialPriorWeightsCalculator(19).process(guide, weights, e);
    std::array<float, 6> const blocks[2] = {{0.0f, 1.0f, 0.3f, 0.0f, 0.0f, 1.0f}, {0.0f, 1.0f, -0.2f, 0.0f, 0.0f, 1.0f}};
    auto const tuple = [](Image const& a, Image const& b) {
        ImageTuple t;
        t.add(a);
        t.add(b);
        return t;
    };
    auto const copy = [](Image const& image) {
        Image c(image.info(), &CpuDevice());
        c.copyFrom(image);
        return c;
    };
    ImageTuple fixed, coefficients, occlusions, masks, fields, duals, weightPair;
    for (int f = 0; f < 2; ++f) {
        unsigned const s = 20u + 10u * static_cast<unsigned>(f);
        fixed.add(MakeImage(level, 2, [s](int i, int j, int c) { return 3.0f * Random(s, i, j, c); }));
        coefficients.add(MakeImage(level, 4, [s](int i, int j, int c) {
            float const r = Random(s + 1, i, j, c);
            return c < 2 ? 2.0f * r : 0.5f + 0.5f * r;
        }));
        occlusions.add(MakeImage(level, 1, [s](int i, int j, int) { return Random(s + 2, i, j, 0) > 0.6f; }));
        masks.add(MakeImage(level, 1, [s](int i, int j, int) { return 0.5f + 0.5f * Random(s + 3, i, j, 0); }));
        fields.add(MakeImage(level, 2, [s](int i, int j, int c) { return 3.0f * Random(s + 4, i, j, c); }));
        duals.add(MakeImage(links, 2, [s](int i, int j, int c) { return Random(s + 5, i, j, c); }));
        weightPair.add(weights);
    }
    std::vector<float const*> const aligned{blocks[0].data(), blocks[1].data()}, unaligned;
    for (auto const [masked, fresh, withAlignment] :
         {std::array<bool, 3>{false, false, true}, {false, true, true}, {true, false, true}, {true, true, true},
          {false, false, false}, {true, true, false}}) {
        std::vector<float const*> const& alignment = withAlignment ? aligned : unaligned;
        SCOPED_TRACE(std::string(masked ? "masked" : "unmasked") + (fresh ? ", fresh duals" : ", given duals") +
                     (withAlignment ? ", aligned" : ""));
        ImageTuple u[3], y[3];
        for (int r = 0; r < 3; ++r) {
            u[r] = tuple(copy(fields[0]), copy(fields[1]));
            y[r] = tuple(copy(duals[0]), copy(duals[1]));
        }
        ImageTuple const noMasks, &m = masked ? masks : noMasks;
        if (fresh) {
            SetToZero(y[0]);
        }
        PrimalUpdater separate(19), fused(19), block(19);
        Image const kept[2] = {copy(fields[0]), copy(fields[1])}, keptInBlock[2] = {copy(fields[0]), copy(fields[1])};
        std::vector<PrimalUpdater::Iteration> iterations;
        for (int iteration = 0; iteration < kIterations; ++iteration) {
            iterations.push_back({tuple(u[2][1], u[2][0]), {&keptInBlock[0], &keptInBlock[1]}, fresh && iteration == 0});
        }
        block.iterateBlock(u[2], y[2], weightPair, fixed, coefficients, occlusions, m, iterations, alignment, e, false);
        for (int iteration = 0; iteration < kIterations; ++iteration) {
            Image const before[2] = {copy(u[0].at(0)), copy(u[0].at(1))};
            SpatialDualUpdater(19).process(u[0], y[0], weightPair, e, false);
            separate.process(u[0], y[0], weightPair, fixed, coefficients, occlusions, m, tuple(u[0][1], u[0][0]),
                             alignment, e);
            fused.iterate(u[1], y[1], weightPair, fixed, coefficients, occlusions, m, tuple(u[1][1], u[1][0]),
                          alignment, e, fresh && iteration == 0, iteration + 1 < kIterations, {&kept[0], &kept[1]});
            for (int f = 0; f < 2; ++f) {
                KRP::Kernel::ImageView const b = before[f].hostView(), k = kept[f].hostView();
                for (int j = 0; j < h; ++j)
                    for (int i = 0; i < w; ++i)
                        for (int c = 0; c < 2; ++c) {
                            ASSERT_EQ(*k.at<float>(i, j, c), *b.at<float>(i, j, c))
                                << "field " << f << " kept at " << i << ", " << j;
                        }
            }
        }
        for (int r = 1; r < 3; ++r) {
            SCOPED_TRACE(r == 1 ? "iteration by iteration" : "in one block");
            for (int f = 0; f < 2; ++f) {
                KRP::Kernel::ImageView const u0 = u[0].at(f).hostView(), u1 = u[r].at(f).hostView();
                KRP::Kernel::ImageView const y0 = y[0].at(f).hostView(), y1 = y[r].at(f).hostView();
                KRP::Kernel::ImageView const k0 = kept[f].hostView(), k1 = (r == 1 ? kept : keptInBlock)[f].hostView();
                for (int j = 0; j < h; ++j)
                    for (int c = 0; c < 2; ++c) {
                        for (int i = 0; i < w; ++i) {
                            ASSERT_EQ(*u1.at<float>(i, j, c), *u0.at<float>(i, j, c))
                                << "field " << f << " at " << i << ", " << j;
                            ASSERT_EQ(*k1.at<float>(i, j, c), *k0.at<float>(i, j, c))
                                << "field " << f << " kept at " << i << ", " << j;
                        }
                        for (int i = 0; i < n * w; ++i) {
                            ASSERT_EQ(*y1.at<float>(i, j, c), *y0.at<float>(i, j, c))
                                << "dual of field " << f << " at " << i << ", " << j;
                        }
                    }
            }
        }
    }
}

// The primal step's row loop (the path of the Main kernels when alignment is off: coherence pixel by pixel, the
// rest vectorised) gives bit for bit the per-pixel step, over values that take every side of its choices: NaN
// and infinite fixed points, coefficients, occlusions, masks, gathers and other fields, occlusions and masks
// outside [0, 1], matches and coherence arrivals leaving the level on every side, zero and negative curvatures,
// zero gathers, with and without relaxation and coherence.
TEST(PrimalStepRow, GivesThePerPixelStepBitForBit)
{
    int const w = 61, h = 3;
    Box const level{0, 0, w, h};
    float const special[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity(), 0.0f, -0.0f, 1e-30f};
    auto const value = [&](unsigned seed, float scale) {
        return [&special, seed, scale](int i, int j, int c) {
            float const r = PriorKernels::Random(seed, i, j, c);
            return PriorKernels::Random(seed + 1u, i, j, c) > 0.85f ? special[static_cast<std::size_t>(i + c) % 6]
                                                                   : scale * r;
        };
    };
    Image const fixed = MakeImage(level, 2, value(40, 40.0f)); // matches up to 40 px away leave the level
    Image const coefficients = MakeImage(level, 4, value(42, 2.0f));
    Image const occlusions = MakeImage(level, 1, value(44, 1.5f));
    Image const mask = MakeImage(level, 1, value(46, 1.5f));
    Image const start = MakeImage(level, 2, value(48, 3.0f));
    Image const other = MakeImage(level, 2, value(54, 3.0f));
    std::vector<float> gx(w), gy(w), S(w);
    for (int i = 0; i < w; ++i) {
        gx[static_cast<std::size_t>(i)] = value(50, 2.0f)(i, 1, 0);
        gy[static_cast<std::size_t>(i)] = value(50, 2.0f)(i, 1, 1);
        S[static_cast<std::size_t>(i)] = i % 7 == 0 ? 0.0f : std::fabs(value(52, 3.0f)(i, 1, 0));
    }
    auto const gridOf = [](Image const& image) {
        Detail::Grid g;
        g.image = KRP::Common::Detail::ViewOf(image.hostView());
        g.width = image.bounds().width();
        g.height = image.bounds().height();
        g.channels = image.channels();
        return g;
    };
    for (bool const masked : {false, true})
        for (float const relax : {0.0f, 0.7f})
            for (float const gamma : {0.0f, 0.5f}) {
                SCOPED_TRACE(std::string(masked ? "masked" : "unmasked") + ", relaxation " + std::to_string(relax) +
                             ", coherence " + std::to_string(gamma));
                Image const rows = MakeImage(level, 2, [&](int i, int j, int c) { return At(start, i, j, c); });
                Image const pixels = MakeImage(level, 2, [&](int i, int j, int c) { return At(start, i, j, c); });
                Detail::PrimalStep step;
                step.fixed = gridOf(fixed);
                step.coefficients = gridOf(coefficients);
                step.occlusions = gridOf(occlusions);
                step.masked = masked;
                step.mask = gridOf(mask);
                step.lambda = 0.8f;
                step.keep = 0.3f;
                step.stepA = 1.0f;
                step.stepB = 3.0f;
                step.relax = relax;
                step.gamma = gamma;
                step.kappa = 0.05f;
                step.other = gridOf(other);
                step.u = gridOf(rows);
                std::vector<float> rowGx = gx, rowGy = gy, scratch(w);
                step.applyRow(1, 0, w, rowGx.data(), rowGy.data(), S.data(), scratch.data());
                step.u = gridOf(pixels);
                for (int i = 0; i < w; ++i) {
                    std::size_t const x = static_cast<std::size_t>(i);
                    step.apply(i, 1, gx[x], gy[x], S[x]);
                }
                for (int i = 0; i < w; ++i)
                    for (int c = 0; c < 2; ++c) {
                        float const a = At(rows, i, 1, c), b = At(pixels, i, 1, c);
                        ASSERT_TRUE(std::isfinite(a)) << i << ", " << c;
                        ASSERT_EQ(std::bit_cast<std::uint32_t>(a), std::bit_cast<std::uint32_t>(b))
                            << i << ", " << c << ": " << a << " against " << b;
                    }
            }
}

INSTANTIATE_TEST_SUITE_P(Sizes, PriorKernels,
                         testing::Values(Size{7, 7, 2}, Size{10, 9, 4}, Size{23, 13, 10}, Size{64, 33, 10},
                                         Size{40, 70, 10}, Size{5, 90, 4}, Size{3, 4, 10}, Size{256, 161, 10},
                                         Size{64, 200, 4}),
                         [](testing::TestParamInfo<Size> const& info) {
                             return std::to_string(info.param.w) + "x" + std::to_string(info.param.h) + "n" +
                                    std::to_string(info.param.n);
                         });

struct TaylorCase {
    char const* name;
    float dx;
    float dy;
};

class TaylorCoefficients : public testing::TestWithParam<TaylorCase> {};

Image Coefficients(Image const& warped, Image const& reference, int halfWindow)
{
    Image const out = MakeImage(warped.bounds(), 4, [](int, int, int) { return 0.0f; });
    Detail::LaunchTaylorCoefficients(warped, reference, out, halfWindow, 19);
    return out;
}

// W(p) = f(p - d), R = f: the Gauss-Newton target v is d; a gain and offset change of W leaves the target; the
// border band of the half window stays zero.
TEST_P(TaylorCoefficients, TargetIsTheShift)
{
    Texture const texture(23);
    float const dx = GetParam().dx, dy = GetParam().dy;
    auto const luma = [&](float sx, float sy, float gain, float offset) {
        return [=, &texture](int i, int j, int) { return gain * texture(i - sx, j - sy) + offset; };
    };
    Image const reference = MakeImage({0, 0, 24, 20}, 4, luma(0, 0, 1, 0));
    Image const warped = MakeImage({0, 0, 24, 20}, 4, luma(dx, dy, 1, 0));
    Image const scaled = MakeImage({0, 0, 24, 20}, 4, luma(dx, dy, 2, 0.3f));
    Image const a = Coefficients(warped, reference, 3);
    Image const b = Coefficients(scaled, reference, 3);
    float const shift = std::hypot(dx, dy);
    // Single windows whose structure is nearly one-dimensional leave the weak direction to the prior (the
    // target is damped there), so the target is checked on the mean over the interior.
    double mean[2][2] = {{0, 0}, {0, 0}};
    int count = 0;
    for (int j = 3; j < 17; ++j)
        for (int i = 3; i < 21; ++i) {
            for (int c = 0; c < 2; ++c) {
                mean[0][c] += At(a, i, j, c);
                mean[1][c] += At(b, i, j, c);
            }
            EXPECT_GT(At(a, i, j, 2), 0.0f);
            EXPECT_GE(At(a, i, j, 3), 0.0f);
            ++count;
        }
    float const expected[2] = {dx, dy};
    for (int c = 0; c < 2; ++c) {
        EXPECT_NEAR(mean[0][c] / count, expected[c], 0.03f + 0.1f * shift) << c;
        EXPECT_NEAR(mean[1][c] / count, mean[0][c] / count, 0.02f + 0.05f * shift) << "gain and offset, " << c;
    }
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(At(a, 2, 10, c), 0.0f);
        EXPECT_EQ(At(a, 10, 17, c), 0.0f);
    }
}

INSTANTIATE_TEST_SUITE_P(Shifts, TaylorCoefficients,
                         testing::Values(TaylorCase{"None", 0.0f, 0.0f}, TaylorCase{"Right", 0.3f, 0.0f},
                                         TaylorCase{"Diagonal", -0.4f, 0.2f}, TaylorCase{"Up", 0.0f, 0.5f}),
                         [](testing::TestParamInfo<TaylorCase> const& info) { return info.param.name; });

// A reused coefficients buffer holds anything (NaN here): clearing what the window leaves and launching gives the
// coefficients of a cleared buffer bit for bit, with frames of the coefficients' size, narrower or lower frames,
// and frames too small for any window.
TEST(TaylorCoefficients, ReusedBufferGivesTheClearedBuffersCoefficients)
{
    struct Case {
        int frameWidth;
        int frameHeight;
        int halfWindow;
    };
    Texture const texture(11);
    for (Case const& c : {Case{24, 20, 3}, Case{17, 20, 2}, Case{24, 9, 1}, Case{5, 20, 3}, Case{24, 20, 0}}) {
        SCOPED_TRACE(std::to_string(c.frameWidth) + "x" + std::to_string(c.frameHeight) + " h " +
                     std::to_string(c.halfWindow));
        Image const reference = MakeImage({0, 0, c.frameWidth, c.frameHeight}, 4,
                                          [&](int i, int j, int) { return texture(i, j); });
        Image const warped = MakeImage({0, 0, c.frameWidth, c.frameHeight}, 4,
                                       [&](int i, int j, int) { return texture(i - 0.3f, j + 0.2f); });
        Image const cleared = MakeImage({0, 0, 24, 20}, 4, [](int, int, int) { return 0.0f; });
        Image const reused = MakeImage({0, 0, 24, 20}, 4, [](int, int, int) { return std::nanf(""); });
        Detail::LaunchTaylorCoefficients(warped, reference, cleared, c.halfWindow, 19);
        Detail::ZeroOutsideTaylorWindows(reused, warped, reference, c.halfWindow);
        Detail::LaunchTaylorCoefficients(warped, reference, reused, c.halfWindow, 19);
        for (int j = 0; j < 20; ++j)
            for (int i = 0; i < 24; ++i)
                for (int k = 0; k < 4; ++k)
                    ASSERT_EQ(std::bit_cast<std::uint32_t>(At(reused, i, j, k)),
                              std::bit_cast<std::uint32_t>(At(cleared, i, j, k)))
                        << i << ", " << j << ", " << k;
    }
}

// The kernel's separable window sums against sums taken window by window, at odd sizes, half windows 1 to 3,
// frames with moved bounds, and a NaN sample that must reach only the windows holding it.
TEST(TaylorCoefficients, MatchWindowByWindowSums)
{
    for (int h = 1; h <= 3; ++h) {
        int const w = 37, height = 29;
        auto const random = [](unsigned seed) {
            return [seed](int i, int j, int c) {
                if (seed == 1 && i == 20 && j == 14 && c == 3) {
                    return std::numeric_limits<float>::quiet_NaN();
                }
                std::mt19937 r(seed * 7919u + static_cast<unsigned>(i * 131 + j * 17 + c));
                return std::uniform_real_distribution<float>(0.2f, 0.8f)(r);
            };
        };
        Image const warped = MakeImage({5, -3, 5 + w, height - 3}, 4, random(1));
        Image const reference = MakeImage({0, 0, w, height}, 4, random(2));
        Image const out = Coefficients(warped, reference, h);
        auto const luma = [&](Image const& image, int i, int j) { return At(image, i, j, 3) - 0.5f; };
        for (int j = h; j < height - h; ++j)
            for (int i = h; i < w - h; ++i) {
                double sums[14] = {};
                for (int dj = -h; dj <= h; ++dj)
                    for (int di = -h; di <= h; ++di) {
                        int const x = i + di, y = j + dj;
                        int const xl = std::max(x - 1, 0), xr = std::min(x + 1, w - 1);
                        int const yb = std::max(y - 1, 0), yt = std::min(y + 1, height - 1);
                        double const a = luma(warped, x, y), r = luma(reference, x, y);
                        double const gx = (luma(warped, xr, y) - luma(warped, xl, y)) / (xr - xl);
                        double const gy = (luma(warped, x, yt) - luma(warped, x, yb)) / (yt - yb);
                        double const values[14] = {a,      r,      gx,     gy,     a * a,   r * r,   a * r,
                                                   gx * a, gy * a, gx * r, gy * r, gx * gx, gx * gy, gy * gy};
                        for (int k = 0; k < 14; ++k) {
                            sums[k] += values[k];
                        }
                    }
                double const N = (2 * h + 1) * (2 * h + 1);
                Detail::NCCWindowSums c;
                c.ww = sums[4] - sums[0] * sums[0] / N;
                c.rr = sums[5] - sums[1] * sums[1] / N;
                c.wr = sums[6] - sums[0] * sums[1] / N;
                c.xw = sums[7] - sums[2] * sums[0] / N;
                c.yw = sums[8] - sums[3] * sums[0] / N;
                c.xr = sums[9] - sums[2] * sums[1] / N;
                c.yr = sums[10] - sums[3] * sums[1] / N;
                c.xx = sums[11] - sums[2] * sums[2] / N;
                c.xy = sums[12] - sums[2] * sums[3] / N;
                c.yy = sums[13] - sums[3] * sums[3] / N;
                std::array<float, 4> const expected =
                    Detail::NCCTaylorCoefficients(c, (2 * h + 1) * (2 * h + 1), h);
                bool const holdsNaN = std::abs(i - 20) <= h + 1 && std::abs(j - 14) <= h + 1;
                for (int k = 0; k < 4; ++k) {
                    float const got = At(out, i, j, k);
                    ASSERT_TRUE(std::isfinite(got));
                    if (holdsNaN) {
                        continue;
                    }
                    ASSERT_NEAR(got, expected[static_cast<std::size_t>(k)],
                                1e-4f * (1.0f + std::fabs(expected[static_cast<std::size_t>(k)])))
                        << "h " << h << " at " << i << ", " << j << " channel " << k;
                }
                if (std::abs(i - 20) <= h - 1 && std::abs(j - 14) <= h - 1) {
                    ASSERT_EQ(At(out, i, j, 2), 0.0f) << "a window holding the NaN sample has no data";
                }
            }
    }
}

// Vertical stripes: the step points along x and nothing pulls along the stripes; a flat patch gives no data.
// The solver warps only the luma (alpha) for the data term: the coefficients equal bit for bit those of the
// whole frame warped with the sRGB round trip, which treats alpha apart.
TEST(TaylorCoefficients, OfTheWarpedLumaAreThoseOfTheWarpedFrame)
{
    int const w = 48, h = 40;
    Texture const texture(11);
    Image const frame = MakeImage({0, 0, w, h}, 4, [&](int i, int j, int c) {
        return c == 3 ? texture(i * 0.9f, j * 0.9f) : texture(i + 3.0f * c, j - 2.0f * c);
    });
    Image const reference = MakeImage({0, 0, w, h}, 4, [&](int i, int j, int) {
        return texture((static_cast<float>(i) + 1.3f) * 0.9f, (static_cast<float>(j) - 0.4f) * 0.9f);
    });
    Image const vectors = MakeImage({0, 0, w, h}, 2, [](int i, int j, int c) {
        return c == 0 ? 1.3f + 0.05f * static_cast<float>(i % 7) : -0.4f + 0.03f * static_cast<float>(j % 5);
    });
    Image const warped = MakeImage({0, 0, w, h}, 4, [](int, int, int) { return 0.0f; });
    Image const luma = MakeImage({0, 0, w, h}, 1, [](int, int, int) { return 0.0f; });
    Image const warpedLuma = MakeImage({0, 0, w, h}, 1, [](int, int, int) { return 0.0f; });
    KRP::PictureBuilder::ImageWarper colour(19);
    colour.setConvertToSRGB(true);
    colour.process(frame, vectors, warped);
    KRP::Common::CopyChannel(frame, luma, 3, 0);
    KRP::PictureBuilder::ImageWarper plain(19);
    plain.setConvertToSRGB(false);
    plain.process(luma, vectors, warpedLuma);
    Image const fromFrame = Coefficients(warped, reference, 3), fromLuma = Coefficients(warpedLuma, reference, 3);
    int curved = 0;
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) {
            for (int c = 0; c < 4; ++c) {
                ASSERT_EQ(At(fromLuma, i, j, c), At(fromFrame, i, j, c)) << i << ", " << j << ", channel " << c;
            }
            curved += At(fromFrame, i, j, 2) > 0.0f;
        }
    EXPECT_GT(curved, (w - 6) * (h - 6) / 2);
}

TEST(TaylorCoefficients, StripesAndFlatPatches)
{
    auto const stripes = [](float s) { return [s](int i, int, int) { return 0.5f + 0.2f * std::sin(0.8f * (i - s)); }; };
    Image const a = Coefficients(MakeImage({0, 0, 16, 16}, 4, stripes(0.3f)), MakeImage({0, 0, 16, 16}, 4, stripes(0)), 3);
    EXPECT_NEAR(At(a, 8, 8, 0), 0.3f, 0.05f);
    EXPECT_NEAR(At(a, 8, 8, 1), 0.0f, 0.01f);
    EXPECT_LT(At(a, 8, 8, 3), 0.05f * At(a, 8, 8, 2));
    // Flat to within a hundredth of the regularisation: the data fades out.
    float const noise = 0.01f * Detail::kNCCEpsilon;
    auto const flat = [noise](int i, int j, int) { return 0.5f + noise * std::sin(3.0f * i + 5.0f * j); };
    Image const f = Coefficients(MakeImage({0, 0, 16, 16}, 4, flat), MakeImage({0, 0, 16, 16}, 4, flat), 3);
    EXPECT_LE(At(f, 8, 8, 2), 1e-2f);
    EXPECT_LE(At(f, 8, 8, 3), 1e-2f);
}

} // namespace
} // namespace KRP::NLTDE

namespace KRP::NLTDE {
namespace {

using namespace Testing;

// The kernels step rows by row loops where every image's rows are contiguous (planar storage) and pixel by pixel
// otherwise (channels interleaved): the same values in both storages must come out bit for bit the same, over
// NaN, infinite and out-of-range samples.
class RowLoopsAgainstPixelLoops : public testing::TestWithParam<Size> {
protected:
    static float Value(unsigned seed, int i, int j, int c, float scale)
    {
        float const special[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                 -std::numeric_limits<float>::infinity(), 0.0f, -0.0f, 1e-30f};
        return PriorKernels::Random(seed + 1u, i, j, c) > 0.9f ? special[static_cast<std::size_t>(i + 3 * j + c) % 6]
                                                               : scale * PriorKernels::Random(seed, i, j, c);
    }

    // The same samples in both storages (or planar twice).
    static std::array<Image, 2> Pair(Box const& bounds, int channels, unsigned seed, float scale,
                                     bool interleaved = true)
    {
        std::array<Image, 2> pair;
        for (int s = 0; s < 2; ++s) {
            KRP::Image::LayoutSpec spec;
            spec.order = s == 1 && interleaved ? KRP::Image::kInterleaved : KRP::Image::kPlanar;
            pair[static_cast<std::size_t>(s)] =
                Image(KRP::Image::Info{bounds, channels, KRP::Pixel::kDataFloat}, CpuDevice(), spec);
            KRP::Kernel::ImageView const view = pair[static_cast<std::size_t>(s)].hostView();
            for (int j = 0; j < bounds.height(); ++j)
                for (int i = 0; i < bounds.width(); ++i)
                    for (int c = 0; c < channels; ++c)
                        *view.at<float>(bounds.x + i, bounds.y + j, c) = Value(seed, i, j, c, scale);
        }
        return pair;
    }

    static void ExpectSameBits(std::array<Image, 2> const& pair, char const* what)
    {
        Box const b = pair[0].bounds();
        for (int j = 0; j < b.height(); ++j)
            for (int i = 0; i < b.width(); ++i)
                for (int c = 0; c < pair[0].channels(); ++c) {
                    float const a = At(pair[0], i, j, c), p = At(pair[1], i, j, c);
                    ASSERT_EQ(std::bit_cast<std::uint32_t>(a), std::bit_cast<std::uint32_t>(p))
                        << what << " at " << i << ", " << j << ", channel " << c << ": " << a << " against " << p;
                }
    }
};

TEST_P(RowLoopsAgainstPixelLoops, DataTerm)
{
    auto const [w, h, halfWindow] = GetParam();
    Box const level{0, 0, w, h};
    std::array<Image, 2> const warped = Pair(level, 4, 70, 1.0f), reference = Pair(level, 4, 72, 1.0f);
    std::array<Image, 2> const out = Pair(level, 4, 74, 1.0f);
    for (std::size_t s = 0; s < 2; ++s) {
        Detail::LaunchTaylorCoefficients(warped[s], reference[s], out[s], halfWindow, 19);
    }
    ExpectSameBits(out, "coefficients");
}

// The three-frame solver's temporal dual step and its spatio-temporal primal steps (central and side frames,
// with coherence, over three iterations so that the acceleration factor is -1, 0 and between). The spatial duals
// are planar in both: only the temporal ones choose the paths compared here.
TEST_P(RowLoopsAgainstPixelLoops, ThreeFrameSteps)
{
    auto const [w, h, spacing] = GetParam();
    NLTDE_Energy e;
    e.NLNeighbourhoodSize = 4;
    e.TNeighbourhoodSize = 2;
    e.TNeighbourhoodSpacing = spacing;
    e.coherenceGain = 0.5f;
    int const f = 2 * e.TNeighbourhoodSize - 1, m = (e.TNeighbourhoodSize - 1) * spacing;
    Box const level{0, 0, w, h}, links{0, 0, e.NLNeighbourhoodSize * w, h};
    Box const temporalLinks{0, 0, f * (w - 2 * m), f * (h - 2 * m)};
    std::array<ImageTuple, 2> vectors, others, duals, weights, fixed, coefficients, occlusions;
    for (unsigned k = 0; k < 3; ++k) {
        unsigned const s = 100u + 20u * k;
        std::array<Image, 2> const field = Pair(level, 2, s, 3.0f), other = Pair(level, 2, s + 2, 3.0f),
                                   dual = Pair(links, 2, s + 4, 1.0f, false), weight = Pair(links, 1, s + 6, 1.0f),
                                   point = Pair(level, 2, s + 8, 3.0f), data = Pair(level, 4, s + 10, 2.0f),
                                   labels = Pair(level, 1, s + 12, 1.5f);
        for (std::size_t st = 0; st < 2; ++st) {
            vectors[st].add(field[st]);
            others[st].add(other[st]);
            duals[st].add(dual[st]);
            weights[st].add(weight[st]);
            fixed[st].add(point[st]);
            coefficients[st].add(data[st]);
            occlusions[st].add(labels[st]);
        }
    }
    for (unsigned k = 0; k < 2; ++k) {
        std::array<Image, 2> const dual = Pair(temporalLinks, 2, 200u + 4u * k, 1.0f);
        std::array<Image, 2> const weight = Pair(temporalLinks, 1, 202u + 4u * k, 1.0f);
        for (std::size_t st = 0; st < 2; ++st) {
            duals[st].add(dual[st]);
            weights[st].add(weight[st]);
        }
    }
    // Weights are finite and not negative, as the weight kernels make them.
    for (std::size_t st = 0; st < 2; ++st)
        for (int k = 0; k < 5; ++k) {
            Image const& image = weights[st].at(k);
            KRP::Kernel::ImageView const view = image.hostView();
            for (int j = 0; j < image.bounds().height(); ++j)
                for (int i = 0; i < image.bounds().width(); ++i) {
                    float& v = *view.at<float>(i, j, 0);
                    v = std::isfinite(v) ? std::fabs(v) : 0.0f;
                }
        }
    std::array<PrimalUpdater, 2> primal{PrimalUpdater(19), PrimalUpdater(19)};
    for (int iteration = 0; iteration < 3; ++iteration) {
        SCOPED_TRACE("iteration " + std::to_string(iteration));
        for (std::size_t st = 0; st < 2; ++st) {
            TemporalDualUpdater(19).process(vectors[st], duals[st], weights[st], e);
            primal[st].processThreeFrames(vectors[st], duals[st], weights[st], fixed[st], coefficients[st],
                                          others[st], occlusions[st], ImageTuple(), {}, e);
        }
        for (int k = 0; k < 5; ++k) {
            ExpectSameBits({duals[0].at(k), duals[1].at(k)}, k < 3 ? "spatial duals" : "temporal duals");
        }
        for (int k = 0; k < 3; ++k) {
            ExpectSameBits({vectors[0].at(k), vectors[1].at(k)}, "field");
        }
    }
}

// A three-frame iteration's dual steps all at once (planar rows, strips of every step side by side) against the
// spatial steps of the updated slots and then the temporal ones (interleaved, pixel by pixel), with a side slot
// not updated: its spatial duals stay as they were in both.
TEST_P(RowLoopsAgainstPixelLoops, ThreeFrameDualsAtOnce)
{
    auto const [w, h, spacing] = GetParam();
    NLTDE_Energy e;
    e.NLNeighbourhoodSize = 4;
    e.TNeighbourhoodSize = 2;
    e.TNeighbourhoodSpacing = spacing;
    e.updateFrame = {false, true, true};
    int const f = 2 * e.TNeighbourhoodSize - 1, m = (e.TNeighbourhoodSize - 1) * spacing;
    Box const level{0, 0, w, h}, links{0, 0, e.NLNeighbourhoodSize * w, h};
    Box const temporalLinks{0, 0, f * (w - 2 * m), f * (h - 2 * m)};
    std::array<ImageTuple, 2> vectors, duals, weights;
    for (unsigned k = 0; k < 5; ++k) {
        unsigned const s = 300u + 10u * k;
        Box const& linkBox = k < 3 ? links : temporalLinks;
        std::array<Image, 2> const dual = Pair(linkBox, 2, s, 1.0f), weight = Pair(linkBox, 1, s + 2, 1.0f);
        for (std::size_t st = 0; st < 2; ++st) {
            duals[st].add(dual[st]);
            weights[st].add(weight[st]);
        }
        if (k < 3) {
            std::array<Image, 2> const field = Pair(level, 2, s + 4, 3.0f);
            for (std::size_t st = 0; st < 2; ++st) {
                vectors[st].add(field[st]);
            }
        }
    }
    SpatioTemporalDualUpdater(19).process(vectors[0], duals[0], weights[0], e);
    SpatialDualUpdater(19).process(vectors[1], duals[1], weights[1], e, true);
    TemporalDualUpdater(19).process(vectors[1], duals[1], weights[1], e);
    for (int k = 0; k < 5; ++k) {
        ExpectSameBits({duals[0].at(k), duals[1].at(k)}, k < 3 ? "spatial duals" : "temporal duals");
    }
}

// The re-assignment at depth edges: candidates, support windows and candidate windows read from contiguous rows and
// scored several candidates at a time, against the per-sample reads of interleaved frames and fields. Fields of
// large random vectors give every pixel many distinct candidates (more than one block of lanes), arrivals near and
// beyond the frames' edges, and NaN or infinite vectors; the frames carry NaN, infinite and out-of-range samples.
TEST_P(RowLoopsAgainstPixelLoops, Reassignment)
{
    auto const [w, h, halfWindow] = GetParam();
    Box const level{0, 0, w, h};
    std::array<ImageTuple, 2> frames, vectors, scratch;
    for (unsigned k = 0; k < 2; ++k) {
        std::array<Image, 2> const frame = Pair(level, 4, 300u + 10u * k, 1.0f);
        std::array<Image, 2> const field = Pair(level, 2, 302u + 10u * k, 0.5f * static_cast<float>(w));
        std::array<Image, 2> const copy = Pair(level, 2, 304u + 10u * k, 1.0f);
        for (std::size_t st = 0; st < 2; ++st) {
            frames[st].add(frame[st]);
            vectors[st].add(field[st]);
            scratch[st].add(copy[st]);
        }
    }
    for (std::size_t st = 0; st < 2; ++st) {
        BlockMatchingInitialiser(19).reassign(frames[st], vectors[st], scratch[st], halfWindow);
    }
    for (int k = 0; k < 2; ++k) {
        ExpectSameBits({vectors[0].at(k), vectors[1].at(k)}, "field");
    }
}

// The coarse search and the re-assignment run in strips of rows, as many as the threads allow: with threading off
// (other strips) they give the same fields bit for bit (a strip left out or run twice would not).
TEST_P(RowLoopsAgainstPixelLoops, SearchStripsDoNotChangeTheFields)
{
    auto const [w, h, halfWindow] = GetParam();
    Box const level{0, 0, w, h};
    std::array<ImageTuple, 2> frames, matches, searched, reassigned, scratch;
    for (unsigned k = 0; k < 2; ++k) {
        std::array<Image, 2> const frame = Pair(level, 4, 400u + 10u * k, 1.0f, false);
        std::array<Image, 2> const match = Pair(level, 4, 402u + 10u * k, 1.0f, false);
        std::array<Image, 2> const start = Pair(level, 2, 403u + 10u * k, 1.0f, false);
        std::array<Image, 2> const field = Pair(level, 2, 404u + 10u * k, 0.5f * static_cast<float>(w), false);
        std::array<Image, 2> const copy = Pair(level, 2, 406u + 10u * k, 1.0f, false);
        for (std::size_t run = 0; run < 2; ++run) {
            frames[run].add(frame[run]);
            matches[run].add(match[run]);
            searched[run].add(start[run]);
            reassigned[run].add(field[run]);
            scratch[run].add(copy[run]);
        }
    }
    for (std::size_t run = 0; run < 2; ++run) {
        KRP::Parallel::SetThreadingEnabled(run == 0);
        BlockMatchingInitialiser(19).process(frames[run], matches[run], searched[run], Stereo, halfWindow);
        BlockMatchingInitialiser(19).reassign(frames[run], reassigned[run], scratch[run], halfWindow);
    }
    KRP::Parallel::SetThreadingEnabled(true);
    for (int k = 0; k < 2; ++k) {
        ExpectSameBits({searched[0].at(k), searched[1].at(k)}, "searched field");
        ExpectSameBits({reassigned[0].at(k), reassigned[1].at(k)}, "re-assigned field");
    }
}

// Sizes; the last number is the data term's half window and the temporal links' spacing.
INSTANTIATE_TEST_SUITE_P(Sizes, RowLoopsAgainstPixelLoops,
                         testing::Values(Size{23, 17, 1}, Size{31, 26, 2}, Size{40, 19, 3}),
                         [](testing::TestParamInfo<Size> const& info) {
                             return std::to_string(info.param.w) + "x" + std::to_string(info.param.h) + "_" +
                                    std::to_string(info.param.n);
                         });

} // namespace
} // namespace KRP::NLTDE
