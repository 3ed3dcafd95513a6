/*
 * Checks the box blur, and in one test the fast blur too, against a slow double-precision sum
 * written straight from the definition. The tests cover weights, edge methods, thread splits,
 * large radii, memory limits, windows and interruption. Some change process-wide settings, the
 * memory limit and the worker count, and have to put them back for the tests that follow.
 */
#include "imaging/zkBlur.h"

#include <base/zkException.h>
#include <base/zkExceptionTemplate.h>
#include <base/zkTembraBridge.h>

#include "TestTextures.h"

#include <Qv/Image/Memory.h>
#include <gtest/gtest.h>

#include <cmath>

using TestTextures::random;
using Zelkor::ZkPixF;

namespace {

using TestTextures::pix;

// Resetting the limit in TearDown covers a test that ends early, which would otherwise pass its
// low limit on to the next.
class Blur : public ::testing::Test {
protected:
    void SetUp() override { Zelkor::Errors::Initialise(); }
    void TearDown() override { Qv::Image::Memory::setLimit(0); }
};

// The weights of a box of radius r at offsets -m-1 .. m+1.
std::vector<double> weights(float r)
{
    // The whole part of r gives full texels and the fraction f weights the two end ones. For r =
    // 1.5, m = 1 and f = 0.5; the divisor is 4 and the weights are 0.125, 0.25, 0.25, 0.25, 0.125.
    // For r = 0 only the centre counts.
    const int m = int(r);
    const double f = r - m;
    std::vector<double> w(std::size_t(2 * m + 3), 1.0);
    w.front() = w.back() = f;
    for (double& v : w)
        v /= 2 * m + 1 + 2 * f;
    return w;
}

// The blur by definition: the separable weighted sum, reading through the edge methods.
double reference(const ZkTextureF& in, int x, int y, float rx, float ry)
{
    const auto wx = weights(rx), wy = weights(ry);
    // Half the odd length is the index of the centre weight, m + 1, so dx = 0 reads the pixel
    // itself.
    const int mx = int(wx.size() / 2), my = int(wy.size() / 2);
    double sum = 0.0;
    for (int dy = -my; dy <= my; ++dy)
        for (int dx = -mx; dx <= mx; ++dx)
            sum += wx[std::size_t(dx + mx)] * wy[std::size_t(dy + my)] * in.GetPixel(x + dx, y + dy)[0];
    return sum;
}

} // namespace

// A single bright texel makes the output show the kernel itself, the product of the two weight
// lists. The bright texel is far enough from the border that no edge method takes part, and
// offsets of 3 check that nothing leaks past the kernel.
TEST_F(Blur, RadiusOneAndAHalfWeights)
{
    ZkTextureF impulse(11, 11);
    for (int j = 0; j < 11; ++j)
        for (int i = 0; i < 11; ++i)
            *impulse.texel(i, j) = pix(i == 5 && j == 5 ? 1.0f : 0.0f);
    ZkTextureF out(11, 11);
    Zelkor::Processor::blurTexture(&impulse, &out, GvVec2(1.5f, 1.5f));
    const float w[] = {0.125f, 0.25f, 0.25f, 0.25f, 0.125f};
    for (int dy = -3; dy <= 3; ++dy)
        for (int dx = -3; dx <= 3; ++dx) {
            const bool inside = std::abs(dx) <= 2 && std::abs(dy) <= 2;
            const float expected = inside ? w[dx + 2] * w[dy + 2] : 0.0f;
            EXPECT_NEAR((*out.texel(5 + dx, 5 + dy))[0], expected, 1e-7f) << dx << ", " << dy;
        }
}

// The cases mix whole, fractional and zero radii. At radius 20.25 the kernel spans 43 texels, more
// than the image's 37, so each row depends on mirrored texels.
TEST_F(Blur, MatchesTheDefinitionForEveryEdgeMethodAndRadius)
{
    struct Case {
        ZkTexEdgeEnum edge;
        float rx, ry;
    };
    for (const Case& c : {Case{kZkEdgeClamp, 2.3f, 0.7f}, Case{kZkEdgeMirror, 3.0f, 5.5f}, Case{kZkEdgeWrap, 0.0f, 1.0f},
                          Case{kZkEdgeClamp, 8.0f, 8.0f}, Case{kZkEdgeMirror, 20.25f, 2.0f}}) {
        const ZkTextureF in = random(37, 23, c.edge, 7);
        ZkTextureF out(37, 23);
        BoxblurSampler blur(c.rx, c.ry);
        // The process call takes a non-const input, hence the cast. Only the largest error is
        // kept, so a failure prints one line and not one per pixel.
        blur.process(const_cast<ZkTextureF*>(&in), &out);
        double worst = 0.0;
        for (int y = 0; y < 23; ++y)
            for (int x = 0; x < 37; ++x)
                worst = std::max(worst, std::fabs((*out.texel(x, y))[0] - reference(in, x, y, c.rx, c.ry)));
        EXPECT_LT(worst, 2e-5) << "edge " << c.edge << " radii " << c.rx << ", " << c.ry;
        EXPECT_EQ(out.xIndexer.edge, c.edge); // the output takes the input's edges
    }
}

// The running sums must not depend on where the rows are split between threads: callers compare
// results across worker counts bit for bit.
TEST_F(Blur, SameBitsForEveryWorkerCount)
{
    using Zelkor::TembraBridge::HostThreader;
    // The worker count is global. It is put back before the comparisons, because a failing ASSERT
    // returns from the test at once.
    const int saved = HostThreader::_nProcsAvailable.load();
    for (const float radius : {2.5f, 30.0f}) {
        const ZkTextureF in = random(61, 300, kZkEdgeMirror, 11);
        std::vector<ZkTextureF> outs;
        // Reserving keeps the finished textures from being moved as later ones are added.
        outs.reserve(4);
        for (const int workers : {1, 2, 3, 8}) {
            HostThreader::_nProcsAvailable = workers;
            outs.emplace_back(61, 300);
            BoxblurSampler blur(radius, radius);
            blur.process(const_cast<ZkTextureF*>(&in), &outs.back());
        }
        HostThreader::_nProcsAvailable = saved;
        for (std::size_t k = 1; k < outs.size(); ++k)
            for (int y = 0; y < 300; ++y)
                for (int x = 0; x < 61; ++x)
                    ASSERT_EQ((*outs[k].texel(x, y))[0], (*outs[0].texel(x, y))[0])
                        << "radius " << radius << ", split " << k << " at " << x << "," << y;
    }
}

// At radius 128 the box is over six times the image height, so most reads are clamped ones and
// long running sums have room to drift. The sampling steps still reach the last row, 39.
TEST_F(Blur, LargeRadiiKeepConstantsConstant)
{
    ZkTextureF in(300, 40);
    for (int j = 0; j < 40; ++j)
        for (int i = 0; i < 300; ++i)
            *in.texel(i, j) = pix(2.0f);
    in.SetEdgeMethod(kZkEdgeClamp, kZkEdgeClamp);
    ZkTextureF out(300, 40);
    Zelkor::Processor::blurTexture(&in, &out, GvVec2(128.0f, 128.0f));
    for (int j = 0; j < 40; j += 13)
        for (int i = 0; i < 300; i += 37)
            EXPECT_NEAR((*out.texel(i, j))[0], 2.0f, 1e-4f);
}

TEST_F(Blur, NoWorkMemoryRaisesOutOfMemoryAndLeavesTheOutput)
{
    const ZkTextureF in = random(256, 256, kZkEdgeClamp, 3);
    ZkTextureF out(256, 256);
    for (int j = 0; j < 256; ++j)
        for (int i = 0; i < 256; ++i)
            *out.texel(i, j) = pix(5.0f);
    // Set after both textures exist, so only the blur's own work memory meets the limit; 1024
    // bytes cannot hold a copy of a 256 by 256 image.
    Qv::Image::Memory::setLimit(Qv::Image::Memory::usage() + 1024);
    for (const bool fast : {false, true}) {
        EXPECT_THROW(Zelkor::Processor::blurTexture(const_cast<ZkTextureF*>(&in), &out, GvVec2(2, 2), fast),
                     Zelkor::Exceptions::OutOfMemory)
            << (fast ? "fast" : "box");
        // The exception has to come before any output is written, so the fill value must survive.
        EXPECT_EQ((*out.texel(100, 100))[0], 5.0f);
    }
    Qv::Image::Memory::setLimit(0);
}

TEST_F(Blur, WindowAndInterruption)
{
    const ZkTextureF in = random(50, 50, kZkEdgeClamp, 11);
    ZkTextureF out(50, 50);
    for (int j = 0; j < 50; ++j)
        for (int i = 0; i < 50; ++i)
            *out.texel(i, j) = pix(9.0f);
    // The window's ends are inclusive: columns 10 to 19 are blurred, and the pixels at 9 and 20 on
    // either side keep the fill value.
    const ZkRectI window{10, 10, 19, 19};
    Zelkor::Processor::blurTexture(const_cast<ZkTextureF*>(&in), &out, GvVec2(2, 0), false, nullptr, &window);
    EXPECT_EQ((*out.texel(9, 15))[0], 9.0f);
    EXPECT_EQ((*out.texel(20, 15))[0], 9.0f);
    EXPECT_NEAR((*out.texel(15, 15))[0], reference(in, 15, 15, 2, 0), 1e-5);

    ZkInterruptor stopped;
    // Already stopped when the blur begins, so the output must come back unchanged.
    stopped.stopped = 1;
    ZkTextureF untouched(50, 50);
    for (int j = 0; j < 50; ++j)
        for (int i = 0; i < 50; ++i)
            *untouched.texel(i, j) = pix(4.0f);
    Zelkor::Processor::blurTexture(const_cast<ZkTextureF*>(&in), &untouched, GvVec2(3, 3), false, &stopped);
    EXPECT_EQ((*untouched.texel(25, 25))[0], 4.0f);
}
