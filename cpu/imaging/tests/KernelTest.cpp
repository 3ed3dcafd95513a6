/*
 * Checks the resampling kernels, from the function that gives one tap's weight up to filtered
 * pixels and warps. A manager is told its sizes, then GetKernel fills the x and y taps of one
 * numbered slot, either directly or by interpolating between phases computed beforehand and
 * cached. PixelFiltered and BuildKernel use those taps to weigh pixels or to fill a table. The
 * last test covers the arithmetic helpers for steps, fractions and common factors.
 */
#include "imaging/zkKernelManager.h"
#include "imaging/zkWarp.h"

#include <base/zkException.h>

#include "TestTextures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

using Zelkor::ZkPixF;

namespace {

// The start value has to be 0.0f: with a plain 0 the sum would be an int and lose the fractions.
float sum(const std::vector<float>& taps) { return std::accumulate(taps.begin(), taps.end(), 0.0f); }

} // namespace

using TestTextures::constant;

TEST(Kernels, LanczosValues)
{
    const ZkKernelFunctionSinc sinc;
    for (float a : {1.0f, 3.0f, 10.0f})
        EXPECT_EQ(sinc.ValueAtX(0.0f, a), 1.0f);
    // A radius of 0 gives 1 at any position instead of dividing by zero.
    EXPECT_EQ(sinc.ValueAtX(2.7f, 0.0f), 1.0f);
    // Beyond the radius the value is exactly 0, while at whole positions inside it the sine only
    // comes close to 0, hence the tolerance below.
    EXPECT_EQ(sinc.ValueAtX(3.5f, 3.0f), 0.0f);
    EXPECT_EQ(sinc.ValueAtX(1.3f, 3.0f), sinc.ValueAtX(-1.3f, 3.0f));
    EXPECT_NEAR(sinc.ValueAtX(1.0f, 3.0f), 0.0f, 1e-6f);
}

TEST(Kernels, DirectAndInterpolatedKernels)
{
    ZkKernelPackage<ZkKernelFunctionSinc> manager(2);
    // A size of 0 gives the single tap 1, whatever the fraction. A size of n gives 2 * n + 1 taps,
    // 21 for 10.
    manager.SetKernelSize(0.0f, 10.0f);
    manager.GetKernel(3.25f, 7.0f, 1);
    EXPECT_EQ(manager.xKernel(1).taps, std::vector<float>{1.0f});
    ASSERT_EQ(manager.yKernel(1).taps.size(), 21u);
    EXPECT_NEAR(sum(manager.yKernel(1).taps), 1.0f, 1e-6f);
    // The position 7.0 has no fraction, so the taps mirror around the middle one, index 10.
    for (int k = 0; k < 10; ++k)
        EXPECT_FLOAT_EQ(manager.yKernel(1).taps[std::size_t(k)], manager.yKernel(1).taps[std::size_t(20 - k)]);

    // -1 means that no phases are in use.
    EXPECT_EQ(manager.GetPrecalcNum(), -1);
    manager.SetKernelSize(3.0f, 3.0f);
    manager.GetKernel(0.5f, 0.5f, 0);
    const std::vector<float> directHalf = manager.xKernel(0).taps;
    manager.UseInterpolatedKernel(10);
    EXPECT_EQ(manager.GetPrecalcNum(), 10);
    manager.GetKernel(0.5f, 2.0f, 0);
    for (std::size_t i = 0; i < directHalf.size(); ++i)
        EXPECT_NEAR(manager.xKernel(0).taps[i], directHalf[i], 1e-6f); // phase 5 of 10
    EXPECT_NEAR(sum(manager.yKernel(0).taps), 1.0f, 1e-6f);

    // Asking for the current count builds nothing, and going back to 10 after 5 finds the earlier
    // set. New sizes make the cached sets useless, so 5 has to be built again, the third set.
    manager.UseInterpolatedKernel(10);
    EXPECT_EQ(manager.phaseSetsBuilt(), 1);
    manager.UseInterpolatedKernel(5);
    manager.UseInterpolatedKernel(10);
    EXPECT_EQ(manager.phaseSetsBuilt(), 2);
    manager.SetKernelSize(2.0f, 2.0f);
    manager.UseInterpolatedKernel(5);
    EXPECT_EQ(manager.phaseSetsBuilt(), 3);
}

TEST(Kernels, PhaseCacheKeepsOneSetPerCountForTheCurrentSizes)
{
    ZkKernelPackage<ZkKernelFunctionSinc> manager(1);
    // A reference to the live cache, so the checks below see each change.
    const ZkCachedPrecalculatedKernels& cache = manager.phaseCache();
    EXPECT_EQ(cache.xPhases, nullptr);
    manager.SetKernelSize(3.0f, 2.0f);
    manager.UseInterpolatedKernel(10);
    manager.UseInterpolatedKernel(4);
    ASSERT_EQ(cache.counts, (std::vector<int>{10, 4}));
    // Read only before the rebuild for new sizes further down, which leaves the cache with a
    // single set.
    const ZkPrecalculatedKernel& ten = *cache.entries[0];
    EXPECT_EQ(ten.count, 10);
    EXPECT_EQ(ten.nx, 3.0f);
    EXPECT_EQ(ten.ny, 2.0f);
    EXPECT_EQ(ten.function, manager.GetKernelFunction());
    // Ten steps need eleven phases, as both ends of the range from 0 to 1 have one. The y size of
    // 2 gives 5 taps.
    ASSERT_EQ(ten.xPhases.size(), 11u);
    EXPECT_EQ(ten.yPhases[0].taps.size(), 5u);
    // The cache points at the set last asked for, here the second entry.
    EXPECT_EQ(cache.xPhases, &cache.entries[1]->xPhases);
    manager.UseInterpolatedKernel(10); // current again, not rebuilt
    EXPECT_EQ(cache.xPhases, &ten.xPhases);
    EXPECT_EQ(cache.yPhases, &ten.yPhases);
    EXPECT_EQ(manager.phaseSetsBuilt(), 2);

    // New sizes without a new phase set: the kernels are direct ones of the new sizes (the phases of the
    // old sizes have fewer taps), until UseInterpolatedKernel builds the set for them.
    manager.SetKernelSize(6.0f, 6.0f);
    manager.GetKernel(0.3f, 0.7f, 0);
    ASSERT_EQ(manager.xKernel(0).taps.size(), 13u);
    EXPECT_NEAR(sum(manager.xKernel(0).taps), 1.0f, 1e-5f);
    EXPECT_NEAR(sum(manager.yKernel(0).taps), 1.0f, 1e-5f);
    manager.UseInterpolatedKernel(10);
    EXPECT_EQ(cache.counts, std::vector<int>{10});
    EXPECT_EQ(cache.entries.size(), 1u);
    EXPECT_EQ(cache.precalcNx, 6.0f);
    EXPECT_EQ(manager.phaseSetsBuilt(), 3);
}

TEST(Kernels, FilteredPixelsOfConstantsStayConstant)
{
    // The taps add up to 1, so a flat image keeps its value even at 0.3 and 29.9, where they reach
    // over the border. kZkEdgeNone is left out because its default pixel would mix in.
    ZkKernelPackageSinc package(1);
    for (ZkTexEdgeEnum edge : {kZkEdgeClamp, kZkEdgeMirror, kZkEdgeWrap}) {
        const ZkTextureF flat = constant(30, 30, 0.75f, edge);
        for (float x : {0.3f, 15.5f, 29.9f})
            EXPECT_NEAR(package.PixelFiltered(&flat, x, 12.2f, 0)[0], 0.75f, 1e-5f) << edge << " " << x;
    }
    // A manager that was given no kernel returns 0, not the texture's value.
    ZkKernelManagerFiltered empty(1);
    const ZkTextureF flat = constant(4, 4, 1.0f, kZkEdgeClamp);
    EXPECT_EQ(empty.PixelFiltered(&flat, 2.0f, 2.0f, 0)[0], 0.0f);
}

TEST(Kernels, FilteredPixelsAreTheKernelWeightedSums)
{
    // Positions well inside (taps straight from memory), near every border and beyond it (taps through
    // the edge methods), against the sum of the same taps in double precision.
    ZkKernelPackageSinc package(1);
    for (ZkTexEdgeEnum edge : {kZkEdgeNone, kZkEdgeClamp, kZkEdgeMirror, kZkEdgeWrap}) {
        ZkTextureF in = TestTextures::random(37, 33, edge, 5);
        // The input now covers columns -4 to 32 and rows 6 to 38. The first position takes columns
        // 3 to 23 and rows 12 to 32, all inside; the others cross at least one border.
        in.PlaceAt(-4, 6);
        in.SetDefaultPixel(ZkPixF{{0.25f}});
        for (const GvVec2 p : {GvVec2(14.3f, 22.8f), GvVec2(-2.6f, 25.1f), GvVec2(30.9f, 7.2f), GvVec2(10.0f, 38.5f),
                               GvVec2(-9.5f, 1.5f), GvVec2(40.2f, 45.7f)}) {
            const float value = package.PixelFiltered(&in, p.x, p.y, 0)[0];
            // PixelFiltered leaves the taps it used in the slot, so they can be read back after
            // the call.
            const std::vector<float>& kx = package.xKernel(0).taps;
            const std::vector<float>& ky = package.yKernel(0).taps;
            // Pixel centres lie at a half, so 0.5 comes off before the floor, and the first of 21
            // taps is 10 to the left: 14.3 gives 13 - 10 = 3.
            const int x0 = int(std::floor(p.x - 0.5f)) - 10, y0 = int(std::floor(p.y - 0.5f)) - 10;
            double expected = 0.0;
            for (int j = 0; j < 21; ++j)
                for (int i = 0; i < 21; ++i)
                    expected += double(kx[std::size_t(i)]) * ky[std::size_t(j)] * in.GetPixel(x0 + i, y0 + j)[0];
            EXPECT_NEAR(value, expected, 1e-5) << "edge " << edge << " at " << p.x << ", " << p.y;
        }
    }
}

TEST(Kernels, SincWarpClearsTheSlotItLent)
{
    ZkTextureF in = constant(40, 40, 0.5f, kZkEdgeClamp);
    ZkTextureF out(20, 20);
    {
        ZkDualMoveSampler sinc;
        sinc.mode = ZkDualMoveSampler::kSinc;
        sinc.transform.Scale(2, 2);
        sinc.process(&in, &out);
        // Checked while the sampler is still alive, so it is process that takes its kernel off the
        // input, not the destructor. Otherwise the texture could point at a kernel that is gone.
        EXPECT_EQ(in.filterKernel, nullptr);
    }
    EXPECT_NEAR((*out.texel(7, 9))[0], 0.5f, 1e-5f);
    // Filtered mode without a kernel is bilinear.
    ZkDualMoveSampler filteredWarp;
    filteredWarp.mode = ZkDualMoveSampler::kFiltered;
    filteredWarp.process(&in, &out);
    EXPECT_EQ((*out.texel(3, 3))[0], 0.5f);
}

TEST(Kernels, BuildKernelIsTheOuterProductOfTheDirectKernels)
{
    ZkKernelPackage<ZkKernelFunctionSinc> manager(1);
    manager.SetKernelSize(2.0f, 1.0f);
    manager.GetKernel(0.25f, 0.5f, 0);
    // Copies, since BuildKernel may write to the same slot.
    const std::vector<float> kx = manager.xKernel(0).taps, ky = manager.yKernel(0).taps;
    // Sizes 2 and 1 give 5 * 3 = 15 weights, stored row by row. The -1 makes a weight that was not
    // written stand out.
    std::vector<float> weights(15, -1.0f);
    ZkKernel kernel{2.0f, 1.0f, weights.data()};
    manager.BuildKernel(4.25f, -2.5f, kernel); // the same fractional parts
    for (std::size_t j = 0; j < 3; ++j)
        for (std::size_t i = 0; i < 5; ++i)
            EXPECT_FLOAT_EQ(weights[j * 5 + i], ky[j] * kx[i]) << i << ", " << j;
    EXPECT_NEAR(sum(weights), 1.0f, 1e-5f);

    // The table's sizes have to match the manager's, 3 against 2 here. A manager without a kernel
    // function throws too, with another exception.
    ZkKernel otherSize{3.0f, 1.0f, weights.data()};
    EXPECT_THROW(manager.BuildKernel(0.0f, 0.0f, otherSize), Zelkor::Exceptions::BadValue);
    ZkKernelManager bare(1);
    ZkKernel zero{0.0f, 0.0f, weights.data()};
    EXPECT_THROW(bare.BuildKernel(0.0f, 0.0f, zero), Zelkor::Exceptions::NullPointer);
}

TEST(Kernels, RationalHelpers)
{
    struct Step {
        double v, step;
    };
    // The result is the step whose multiples reach the value: 5.75 is 23 * 0.25. The sign is
    // dropped, steps stop at 0.001, and NaN gives 1.
    for (const Step& c : {Step{2.0, 1.0}, Step{0.25, 0.25}, Step{1.0 / 3.0, 1.0 / 3.0}, Step{5.75, 0.25},
                          Step{-0.5, 0.5}, Step{0.0001, 0.001}, Step{NAN, 1.0}})
        EXPECT_DOUBLE_EQ(ZkKernelManager::GetStepSize(c.v), c.step) << c.v;

    struct Fraction {
        double v, num, den, result;
    };
    // The result is one over the denominator's step count in no case but is the denominator itself
    // for ordinary values: 0.75 is 3 / 4 and returns 4. 355 / 113 is the first fraction close
    // enough to the given value. Values too small or too large stop at 99999999 and return 1e-8.
    for (const Fraction& c : {Fraction{3.0, 3.0, 1.0, 1.0}, Fraction{0.75, 3.0, 4.0, 4.0}, Fraction{0.3333333, 1.0, 3.0, 3.0},
                              Fraction{3.14159265, 355.0, 113.0, 113.0}, Fraction{1e-9, 1.0, 99999999.0, 1e-8},
                              Fraction{1234567890.5, 99999999.0, 1.0, 1e-8}}) {
        double num = 0.0, den = 0.0;
        EXPECT_DOUBLE_EQ(ZkKernelManager::DecimalToFraction(c.v, num, den, 1e-6), c.result) << c.v;
        EXPECT_EQ(num, c.num) << c.v;
        EXPECT_EQ(den, c.den) << c.v;
    }

    // 0.5 and 0.75 are 2 and 3 times 0.25; signs are ignored. A single value is its own factor,
    // and a null array gives the float 0.01, which is why the expected value is widened from a
    // float.
    EXPECT_DOUBLE_EQ(ZkKernelManager::HighestCommonFactor(0.5, 0.75), 0.25);
    EXPECT_DOUBLE_EQ(ZkKernelManager::HighestCommonFactor(-0.5, 0.75), 0.25);
    const double values[] = {1.5, 2.25, 0.75};
    EXPECT_DOUBLE_EQ(ZkKernelManager::HighestCommonFactor(values, 3), 0.75);
    EXPECT_DOUBLE_EQ(ZkKernelManager::HighestCommonFactor(values, 1), 1.5);
    EXPECT_DOUBLE_EQ(ZkKernelManager::HighestCommonFactor(nullptr, 3), double(0.01f));

    struct Tolerance {
        double x0, y0, x1, y1, x2, y2, result;
    };
    // The results equal one over the smallest step among the coordinates: 0.25 gives 4, and 0.0001
    // is held at 0.001 and gives 1000. Whole coordinates give 1 wherever they lie.
    for (const Tolerance& c : {Tolerance{0, 0, 1, 1, 2, 2, 1.0}, Tolerance{0, 0, 0.5, 0.25, 1, 1, 4.0},
                               Tolerance{0.0001, 0, 1, 1, 1, 1, 1000.0}, Tolerance{4, 6, 5, 7, 6, 8, 1.0}})
        EXPECT_DOUBLE_EQ(ZkKernelManager::CalcKernelTolerence(c.x0, c.y0, c.x1, c.y1, c.x2, c.y2), c.result)
            << c.x0 << ", " << c.y0 << ", " << c.x1 << ", " << c.y1;
}
