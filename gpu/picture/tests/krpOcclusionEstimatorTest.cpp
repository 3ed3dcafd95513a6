// The occlusion estimator on a synthetic stereo pair with exact disparity (a background plane and a nearer
// block), whose occluded pixels are known: the single tests, their switches, the clearing and raising forms,
// the halo's border, the combined tests, the density test, released scratch images and simulated GPUs.

#include "picture/krpOcclusionEstimator.h"

#include "krpPictureTestImages.h"

#include "KRP/Compute/Context.h"
#include "KRP/Library.h"
#include "KRP/Simulation/SimulatedGPUs.h"

#include "core/zkException.h"

#include <gtest/gtest.h>

#include <limits>
#include <set>
#include <utility>

namespace {

using namespace KRP::PictureBuilder::Testing;
using KRP::PictureBuilder::OcclusionEstimator;
using KRP::Utils::BufferManagement::BufferManager;

// The pair: W x H, background disparity 2, a block of disparity 6 over columns [a, b) and rows [r0, r1) of
// the left view. Left field (disparityR): (-d, 0); right field (disparityL): (+d, 0), the block at [a - 6, b - 6).
struct Pair {
    // The block covers columns 16 to 25 and rows 3 to 8 of the left view, and columns 10 to 19 of
    // the right one. The two disparities differ by 4, so each view has a strip 4 columns wide
    // hidden beside the block, and the background loses 2 columns at one border.
    static constexpr int W = 40, H = 12, a = 16, b = 26, r0 = 3, r1 = 9, near = 6, far = 2;
    // shift is 0 for the left view and near for the right one; the upper ends are exclusive.
    static bool InBlock(int x, int y, int shift) { return y >= r0 && y < r1 && x >= a - shift && x < b - shift; }
    static Image Left(KRP::Compute::Device& device = CpuDevice())
    {
        // A left pixel x matches column x - d of the right view, so the horizontal part is
        // negative. Channel 1 stays 0 because the pair has no vertical offset.
        return MakeImage({0, 0, W, H}, 2,
                         [](int x, int y, int c) { return c == 1 ? 0.0f : InBlock(x, y, 0) ? -near : -far; }, device);
    }
    static Image Right(KRP::Compute::Device& device = CpuDevice())
    {
        return MakeImage({0, 0, W, H}, 2,
                         [](int x, int y, int c) { return c == 1 ? 0.0f : InBlock(x, y, near) ? near : far; }, device);
    }
    // The pixels of each view that the other cannot see (hidden or out of the image).
    static bool LeftOccluded(int x, int y) { return x < far || (y >= r0 && y < r1 && x >= a - (near - far) && x < a); }
    // A background pixel x of the right view lands on x + 2 in the left one: columns 38 and 39
    // leave the image, and 20 to 23 land on 22 to 25, behind the block.
    static bool RightOccluded(int x, int y)
    {
        return x >= W - far || (y >= r0 && y < r1 && x >= b - near && x < b - far);
    }
};

using Pixels = std::set<std::pair<int, int>>;

// Returns the non-zero pixels as a set, so that one comparison with Where checks marked and clear
// pixels together. Samples are expected to be exactly 0 or 1; a NaN fails that check and is still
// collected, since it differs from 0.
Pixels Marked(Image const& mask)
{
    Pixels marked;
    Box const b = mask.bounds();
    for (int y = b.y; y < b.t; ++y)
        for (int x = b.x; x < b.r; ++x) {
            float const v = At(mask, x, y);
            EXPECT_TRUE(v == 0.0f || v == 1.0f) << x << ", " << y << ": " << v;
            if (v != 0.0f) {
                marked.insert({x, y});
            }
        }
    return marked;
}

// Scans the pair's 40 x 12 pixels from (0, 0), so the result fits masks of that size and origin,
// such as those of NewMask.
Pixels Where(std::function<bool(int, int)> const& f)
{
    Pixels pixels;
    for (int y = 0; y < Pair::H; ++y)
        for (int x = 0; x < Pair::W; ++x)
            if (f(x, y)) {
                pixels.insert({x, y});
            }
    return pixels;
}

// A start value of 1 suits the clearing forms: a pixel the estimator leaves unwritten then shows
// up as marked, which a start of 0 would hide.
Image NewMask(float value = 0.0f)
{
    return MakeConstant({0, 0, Pair::W, Pair::H}, 1, value);
}

// The gradient cases expect marks in these rows alone, although the disparity also steps by 4
// across the block's top and bottom edges.
bool BlockRow(int y)
{
    return y >= Pair::r0 && y < Pair::r1;
}

// Background column 12 points to column 10 of the right view, which holds the block's disparity 6:
// the two vectors miss each other by 4, above the threshold 0.5. Where both views see a point, the
// vectors are opposite and add up to 0. The mask is not reset between calls, so marks surviving
// from the call before would fail the next comparison.
TEST(OcclusionEstimator, CoherenceAndBoundsFindExactlyTheOccludedPixels)
{
    BufferManager manager(CpuDevice(), CpuDevice());
    OcclusionEstimator const estimator(manager, kFlags);
    Image const mask = NewMask(1.0f);
    estimator.processWithCoherence(Pair::Left(), Pair::Right(), mask, 0.5f);
    EXPECT_EQ(Marked(mask), Where(Pair::LeftOccluded));
    estimator.processWithCoherence(Pair::Right(), Pair::Left(), mask, 0.5f);
    EXPECT_EQ(Marked(mask), Where(Pair::RightOccluded));
    // Hidden pixels still land inside the image, so the bounds check marks just columns 0 and 1,
    // which land on -2 and -1; column 2 lands on 0.
    estimator.processWithBoundsCheck(Pair::Left(), mask);
    EXPECT_EQ(Marked(mask), Where([](int x, int) { return x < Pair::far; }));
}

TEST(OcclusionEstimator, BoundsCheckMarksInvalidVectorsAndAugmentNeverLowers)
{
    BufferManager manager(CpuDevice(), CpuDevice());
    OcclusionEstimator const estimator(manager, kFlags);
    float const nan = std::numeric_limits<float>::quiet_NaN();
    // Pixel (5, 1) is NaN in both components, because its condition comes before the one on c. Row
    // 2 has a vertical part of 1 and lands on row 3, just past the end of this 3-row image.
    Image const field = MakeImage({0, 0, 8, 3}, 2, [=](int x, int y, int c) {
        return x == 5 && y == 1 ? nan : c == 1 && y == 2 ? 1.0f : 0.0f;
    });
    // The seeded pixel has a zero vector, which stays in bounds; it must remain 1 because the
    // augmenting form raises samples without clearing others.
    Image const mask = MakeImage({0, 0, 8, 3}, 1, [](int x, int y, int) { return x == 0 && y == 0 ? 1.0f : 0.0f; });
    estimator.augmentWithBoundsCheck(field, mask);
    Pixels expected{{0, 0}, {5, 1}};
    for (int x = 0; x < 8; ++x) {
        expected.insert({x, 2}); // the top row points up, out of the image
    }
    EXPECT_EQ(Marked(mask), expected);
}

struct GradientCase {
    char const* name;
    // Selects the field as well as the argument, so the sign of the disparity and the view passed
    // agree.
    bool leftView;
    // Narrows the marks to the pixel at the edge: column 15 alone in the left view, even with a
    // dilation of 2.
    bool boundariesOnly;
    bool occluded;
    bool disoccluded;
    // Whole pixels count: 2.9 widens the strip of columns 12 to 15 by two, down to column 10. The
    // strip grows away from the block and not into it.
    float dilation;
    std::function<bool(int x)> marked; // in the block's rows; other rows stay clear
};

class DisparityGradient : public testing::TestWithParam<GradientCase> {};

// The threshold 1 lies below the step of 4 at the block's edges. As the mask starts at 1, the case
// with both sides switched off also proves that it is cleared.
TEST_P(DisparityGradient, MarksTheSelectedSidesOfTheBlockEdges)
{
    GradientCase const& g = GetParam();
    BufferManager manager(CpuDevice(), CpuDevice());
    Image const mask = NewMask(1.0f);
    OcclusionEstimator(manager, kFlags)
        .processWithDisparityGradient(g.leftView ? Pair::Left() : Pair::Right(), mask, 1.0f, g.leftView,
                                      g.boundariesOnly, g.occluded, g.disoccluded, g.dilation);
    EXPECT_EQ(Marked(mask), Where([&](int x, int y) { return BlockRow(y) && g.marked(x); }));
}

// In the left view the step between columns 15 and 16 hides 12 to 15, and the one between 25 and
// 26 gives the disoccluded 26 to 29. In the right view the block ends at column 19, so 20 to 23
// are occluded and 6 to 9 disoccluded; a dilation of 1 adds columns 24 and 5.
INSTANTIATE_TEST_SUITE_P(
    OcclusionEstimator, DisparityGradient,
    testing::Values(
        GradientCase{"LeftOccluded", true, false, true, false, 0.0f, [](int x) { return x >= 12 && x < 16; }},
        GradientCase{"LeftOccludedDilated", true, false, true, false, 2.9f, [](int x) { return x >= 10 && x < 16; }},
        GradientCase{"LeftBoundaryOnly", true, true, true, false, 2.0f, [](int x) { return x == 15; }},
        GradientCase{"LeftDisoccluded", true, false, false, true, 0.0f, [](int x) { return x >= 26 && x < 30; }},
        GradientCase{"RightOccluded", false, false, true, false, 0.0f, [](int x) { return x >= 20 && x < 24; }},
        GradientCase{"RightBoth", false, false, true, true, 1.0f,
                     [](int x) { return (x >= 20 && x < 25) || (x >= 5 && x < 10); }},
        GradientCase{"Neither", true, false, false, false, 3.0f, [](int) { return false; }}),
    [](auto const& info) { return std::string(info.param.name); });

// An edge spread over three pixels (disparity 2, 3.33, 4.67, 6 from column 14 on): no step exceeds the
// threshold 1.5, but the fold hides columns 13 to 15 (landing at 11, 12 and 11.67, where column 17 lands at 11).
TEST(OcclusionEstimator, SpreadEdgesAreFoundWholeAndTheHaloKeepsItsInsetBorder)
{
    BufferManager manager(CpuDevice(), CpuDevice());
    OcclusionEstimator const estimator(manager, kFlags);
    Image const field = MakeImage({0, 0, Pair::W, Pair::H}, 2, [](int x, int, int c) {
        // Rises from 0 at column 14 to 4 at column 17 in steps of 1.33, just under the threshold.
        float const ramp = std::clamp(static_cast<float>(x - 14) * 4.0f / 3.0f, 0.0f, 4.0f);
        return c == 1 ? 0.0f : -(2.0f + ramp);
    });
    Image const simple = NewMask();
    estimator.processWithDisparityGradient(field, simple, 1.5f, true, false, true, false, 0.0f);
    EXPECT_EQ(Marked(simple), Where([](int x, int) { return x >= 13 && x <= 15; }));
    // Within a lookup range of 3, column 13 sees no occluder; the halo of 1 grows the run 14-15 both ways.
    Image const halo = NewMask(1.0f);
    // Column 13 lands at 11, and the furthest column it can look up, 16, lands at 11.33 and does
    // not cover it; column 14 still reaches column 17. The inset of 2 clears rows 0, 1, 10 and 11,
    // although the mask started at 1.
    estimator.processWithDisparityGradientHalo(field, halo, 1.5f, 3, 1, 2, true, false, true, false);
    EXPECT_EQ(Marked(halo), Where([](int x, int y) { return x >= 13 && x <= 16 && y >= 2 && y < Pair::H - 2; }));
    Image const border = NewMask(1.0f);
    // From the same full mask, the augmenting form may lower neither an interior pixel nor one of
    // the inset border.
    estimator.augmentWithDisparityGradientHalo(field, border, 1.5f, 3, 1, 2, true, false, true, false);
    EXPECT_EQ(Marked(border), Where([](int, int) { return true; }));
}

TEST(OcclusionEstimator, MotionGradientMarksBothSidesOrTheSlowerOne)
{
    BufferManager manager(CpuDevice(), CpuDevice());
    OcclusionEstimator const estimator(manager, kFlags);
    // Columns 4 and 5 differ by 3, which is above the threshold 1 and below 3.5. With the last
    // argument false just column 4 is marked, the side that stands still.
    Image const field = MakeImage({0, 0, 10, 4}, 2, [](int x, int, int c) { return x >= 5 && c == 0 ? 3.0f : 0.0f; });
    Image const mask = MakeConstant({0, 0, 10, 4}, 1, 1.0f);
    estimator.processWithMotionGradient(field, mask, 1.0f, true);
    Pixels both;
    for (int y = 0; y < 4; ++y) {
        both.insert({4, y});
        both.insert({5, y});
    }
    EXPECT_EQ(Marked(mask), both);
    estimator.processWithMotionGradient(field, mask, 1.0f, false);
    EXPECT_EQ(Marked(mask), (Pixels{{4, 0}, {4, 1}, {4, 2}, {4, 3}}));
    estimator.processWithMotionGradient(field, mask, 3.5f, true);
    EXPECT_TRUE(Marked(mask).empty());
}

// The node's road: dilate 2, the dilation extends the occlusions into the background and dilates the
// out-of-image pixels.
TEST(OcclusionEstimator, ProcessManagedGivesTheOccludedPixelsAndReleasesItsScratchImages)
{
    BufferManager manager(CpuDevice(), CpuDevice());
    OcclusionEstimator estimator(manager, kFlags);
    Image const left = Pair::Left();
    Image const right = Pair::Right();
    // Kept to show that the managed run does not write into its input field.
    std::vector<float> const before = Samples(left);
    Image const mask = NewMask(1.0f);
    estimator.processManaged(left, right, mask, true, 1.0f, 1.0f, 2, 0);
    EXPECT_EQ(Marked(mask), Where(Pair::LeftOccluded));
    estimator.processManaged(right, left, mask, false, 1.0f, 1.0f, 2, 0);
    EXPECT_EQ(Marked(mask), Where(Pair::RightOccluded));
    // A last argument of 1 widens the out-of-image columns 0 and 1 to 0 to 2, and the hidden strip
    // 12 to 15 to 11 to 15. Its block side does not move.
    estimator.processManaged(left, right, mask, true, 1.0f, 1.0f, 2, 1);
    EXPECT_EQ(Marked(mask), Where([](int x, int y) {
                  return x < Pair::far + 1 || (BlockRow(y) && x >= Pair::a - 5 && x < Pair::a);
              }));
    EXPECT_EQ(Samples(left), before);
    EXPECT_EQ(manager.numberOfImagesOnDevice(&CpuDevice()), 0);
}

// The consistency gate: with a coherence threshold no vector misses, only the out-of-image pixels fail it, and
// the block's occlusion, far from them, is dropped.
TEST(OcclusionEstimator, GradientMarksOutsideTheDilatedCoherenceFailuresAreDropped)
{
    BufferManager manager(CpuDevice(), CpuDevice());
    OcclusionEstimator const estimator(manager, kFlags);
    Image const mask = NewMask();
    // The largest miss in the pair is 4, far below 1000. Dilating the out-of-image failures by 2
    // opens columns 0 to 3, which does not reach the strip at 12 to 15. The result has columns 0
    // and 1 alone, so the dilated area admits marks without becoming one.
    estimator.processWithDisparityGradientAndCoherence(Pair::Left(), Pair::Right(), mask, 1.0f, 1000.0f, 2, true,
                                                       false, true, false, 0.0f);
    EXPECT_EQ(Marked(mask), Where([](int x, int) { return x < Pair::far; }));
}

TEST(OcclusionEstimator, MotionAndCoherenceKeepsEdgesNearInconsistenciesAndAddsOutOfImagePixels)
{
    BufferManager manager(CpuDevice(), CpuDevice());
    OcclusionEstimator const estimator(manager, kFlags);
    Image const mask = NewMask(1.0f);
    // The left field steps by 4 at both block edges. Coherence fails at columns 12 to 15, and a
    // dilation of 1 reaches column 16, so the left edge is kept; column 25 is too far from any
    // failure.
    estimator.processWithMotionGradientAndCoherence(Pair::Left(), Pair::Right(), mask, 1.0f, 0.5f, 1, true);
    Pixels const marked = Marked(mask);
    EXPECT_TRUE(marked.count({15, 5}) && marked.count({16, 5})); // the edge next to the occlusion
    EXPECT_FALSE(marked.count({25, 5}) || marked.count({26, 5})); // the coherent right edge
    EXPECT_TRUE(marked.count({0, 0}) && marked.count({1, 11}));
}

TEST(OcclusionEstimator, DensityMarksUncoveredAndOutOfImagePixels)
{
    BufferManager manager(CpuDevice(), CpuDevice());
    OcclusionEstimator const estimator(manager, kFlags);
    Box const box{0, 0, 20, 8};
    Image const field = MakeImage(box, 2, [](int, int, int c) { return c == 0 ? -3.0f : 0.0f; });
    Image const mask = MakeConstant(box, 1, 0.0f);
    // The whole field moves 3 columns left: columns 0 to 2 leave the image, and the last sample,
    // 19, lands on 16, so nothing arrives at 17 to 19.
    estimator.processWithDensity(field, mask, 0.5f);
    for (int x = 0; x < box.r; ++x) {
        EXPECT_EQ(At(mask, x, 4), x < 3 || x >= 17 ? 1.0f : 0.0f) << x;
    }
    EXPECT_EQ(manager.numberOfImagesOnDevice(&CpuDevice()), 0);
}

TEST(OcclusionEstimator, RefusesBadImages)
{
    BufferManager manager(CpuDevice(), CpuDevice());
    OcclusionEstimator estimator(manager, kFlags);
    Image const field = Pair::Left();
    // The three refusals: a field with one channel, a mask with two, and an empty second field.
    EXPECT_THROW(estimator.processWithBoundsCheck(NewMask(), NewMask()), Zelkor::Base::Assert);
    EXPECT_THROW(estimator.processWithBoundsCheck(field, field), Zelkor::Base::Assert);
    EXPECT_THROW(estimator.processManaged(field, Image(), NewMask(), true, 1, 1, 2, 0), Zelkor::Base::Assert);
}

TEST(OcclusionEstimator, SimulatedGPUGivesTheCPUMaskAndLaunchFailuresReachTheCaller)
{
    Image const cpuMask = NewMask();
    {
        BufferManager manager(CpuDevice(), CpuDevice());
        OcclusionEstimator(manager, kFlags).processManaged(Pair::Left(), Pair::Right(), cpuMask, true, 1, 1, 2, 5);
    }
    {
        // Declared before the manager so that it is destroyed after it; the context is looked up
        // while the simulation is active.
        KRP::Simulation::ScopedSimulatedGPUs gpus("opencl");
        BufferManager manager(KRPLibrary::GetGPUContexts(Zelkor::Device::eOpenCL).at(0)->device(), CpuDevice());
        Image const gpuMask = NewMask();
        // The inputs and the mask live on the CPU while the manager works on the simulated GPU, so
        // this run also covers the transfers there and back.
        OcclusionEstimator(manager, kFlags).processManaged(Pair::Left(), Pair::Right(), gpuMask, true, 1, 1, 2, 5);
        EXPECT_EQ(Samples(gpuMask), Samples(cpuMask));
    }
    // The braces above have ended the first simulation before this failing one begins.
    KRP::Simulation::ScopedSimulatedGPUs gpus("opencl", "launch-fail");
    BufferManager manager(KRPLibrary::GetGPUContexts(Zelkor::Device::eOpenCL).at(0)->device(), CpuDevice());
    Image const mask = NewMask();
    EXPECT_THROW(OcclusionEstimator(manager, kFlags).processManaged(Pair::Left(), Pair::Right(), mask, true, 1, 1, 2, 5),
                 Zelkor::Base::Exception);
}

} // namespace
