#include "imaging/zkKernelManager.h"
#include "imaging/zkWarp.h"

#include "TestTextures.h"

#include <gtest/gtest.h>

#include <numeric>

using Zelkor::ZkPixF;

namespace {

float sum(const std::vector<float>& taps) { return std::accumulate(taps.begin(), taps.end(), 0.0f); }

} // namespace

using TestTextures::constant;

TEST(Kernels, LanczosValues)
{
    const ZkKernelFunctionSinc sinc;
    for (float a : {1.0f, 3.0f, 10.0f})
        EXPECT_EQ(sinc.ValueAtX(0.0f, a), 1.0f);
    EXPECT_EQ(sinc.ValueAtX(2.7f, 0.0f), 1.0f);
    EXPECT_EQ(sinc.ValueAtX(3.5f, 3.0f), 0.0f);
    EXPECT_EQ(sinc.ValueAtX(1.3f, 3.0f), sinc.ValueAtX(-1.3f, 3.0f));
    EXPECT_NEAR(sinc.ValueAtX(1.0f, 3.0f), 0.0f, 1e-6f);
}

TEST(Kernels, DirectAndInterpolatedKernels)
{
    ZkKernelPackage<ZkKernelFunctionSinc> manager(2);
    manager.SetKernelSize(0.0f, 10.0f);
    manager.GetKernel(3.25f, 7.0f, 1);
    EXPECT_EQ(manager.xKernel(1).taps, std::vector<float>{1.0f});
    ASSERT_EQ(manager.yKernel(1).taps.size(), 21u);
    EXPECT_NEAR(sum(manager.yKernel(1).taps), 1.0f, 1e-6f);
    for (int k = 0; k < 10; ++k)
        EXPECT_FLOAT_EQ(manager.yKernel(1).taps[std::size_t(k)], manager.yKernel(1).taps[std::size_t(20 - k)]);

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

    manager.UseInterpolatedKernel(10);
    EXPECT_EQ(manager.phaseSetsBuilt(), 1);
    manager.UseInterpolatedKernel(5);
    manager.UseInterpolatedKernel(10);
    EXPECT_EQ(manager.phaseSetsBuilt(), 2);
    manager.SetKernelSize(2.0f, 2.0f);
    manager.UseInterpolatedKernel(5);
    EXPECT_EQ(manager.phaseSetsBuilt(), 3);
}

TEST(Kernels, FilteredPixelsOfConstantsStayConstant)
{
    ZkKernelPackageSinc package(1);
    for (ZkTexEdgeEnum edge : {kZkEdgeClamp, kZkEdgeMirror, kZkEdgeWrap}) {
        const ZkTextureF flat = constant(30, 30, 0.75f, edge);
        for (float x : {0.3f, 15.5f, 29.9f})
            EXPECT_NEAR(package.PixelFiltered(&flat, x, 12.2f, 0)[0], 0.75f, 1e-5f) << edge << " " << x;
    }
    ZkKernelManagerFiltered empty(1);
    const ZkTextureF flat = constant(4, 4, 1.0f, kZkEdgeClamp);
    EXPECT_EQ(empty.PixelFiltered(&flat, 2.0f, 2.0f, 0)[0], 0.0f);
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
        EXPECT_EQ(in.filterKernel, nullptr);
    }
    EXPECT_NEAR((*out.texel(7, 9))[0], 0.5f, 1e-5f);
    // Filtered mode without a kernel is bilinear.
    ZkDualMoveSampler filteredWarp;
    filteredWarp.mode = ZkDualMoveSampler::kFiltered;
    filteredWarp.process(&in, &out);
    EXPECT_EQ((*out.texel(3, 3))[0], 0.5f);
}
