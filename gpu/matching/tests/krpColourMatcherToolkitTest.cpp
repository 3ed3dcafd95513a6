// The colour-matcher toolkit: block grids, the block statistics against direct sums, the lift-and-gain guards
// (no NaN or infinity from flat blocks or images), the global match, the per-pixel choices and mask joins,
// block rescaling (plain and wrapping), the working colour space, and each launch's kernel, flags and region.

#include "matching/krpColourMatcherToolkit.h"

#include "krpColourMatcherKernels.h"
#include "krpMatchingTesting.h"

#include "core/zkException.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace KRP::Matching::Testing {
namespace {

using KRP::ColourMatcher::ColourMatcherToolkit;
using KRP::ColourMatcher::Detail::BlockWindowStart;

// The toolkit is built from cpu.manager, so cpu has to be declared before it: members are
// constructed in declaration order and destroyed in reverse. GoogleTest makes a new fixture for
// each test, so a lat-long format set in one test does not reach the next.
struct ToolkitFixture : testing::Test {
    CpuManager cpu;
    ColourMatcherToolkit toolkit{cpu.manager, 1};
};

// Along each axis the expected count is 2 * size / b, rounded up, and the grid starts at 0, 0
// wherever the image lies. For 1920 x 1080 and b = 100 that is 38.4 and 21.6, so 39 x 22 blocks.
TEST(BlockGrid, SizesAreOneBlockEveryHalfBlock)
{
    // Boxes are given as left, top, right and bottom edges, not as sizes: {10, 10, 17, 15} is 7 x
    // 5 pixels, which at b = 1 gives 14 x 10 blocks. The last case has a block larger than the
    // image and still gets two blocks along each axis, since 14 / 8 and 10 / 8 both round up to 2.
    struct Case {
        Box bounds;
        int b;
        Box expected;
    } const cases[] = {{{0, 0, 1920, 1080}, 5, {0, 0, 768, 432}},
                       {{0, 0, 1920, 1080}, 100, {0, 0, 39, 22}},
                       {{10, 10, 17, 15}, 1, {0, 0, 14, 10}},
                       {{0, 0, 7, 5}, 8, {0, 0, 2, 2}}};
    for (Case const& c : cases)
        EXPECT_EQ(ColourMatcherToolkit::getBlockImageSize(c.bounds, c.b), c.expected) << c.b;
}

// The window of every block covers b pixels, and together they cover the image.
TEST(BlockGrid, WindowsCoverTheImage)
{
    for (int b : {2, 5, 8, 100}) {
        int const size = 1080;
        int const blocks = ColourMatcherToolkit::getBlockImageSize({0, 0, size, size}, b).width();
        // The exclusive end of the stretch covered so far, beginning at the image's first pixel. A
        // window that starts exactly here is adjacent to the earlier ones, which is why the check
        // below allows equality.
        int covered = 0;
        for (int i = 0; i < blocks; ++i) {
            int const start = BlockWindowStart(i, b, size, blocks);
            EXPECT_LE(start, covered) << "no gap before block " << i << " of size " << b;
            covered = std::max(covered, start + b);
        }
        EXPECT_GE(covered, size) << b;
    }
}

// Direct sums over the block windows: the count of valid pixels, the masked mean and deviation.
struct Direct {
    // The sums are kept in double so that their own rounding stays far below the tolerances the
    // float results are compared with.
    double weight = 0, sum[3] = {0, 0, 0}, squares[3] = {0, 0, 0};
};

// Gathers one block's reference sums without any kernel. The window comes from the same
// BlockWindowStart that the grid tests check, so this verifies the summing and not the placement
// of windows. With a null mean the squares are taken around zero; with an image without pixels as
// src only the weight is filled.
Direct DirectBlock(Image const& src, Image const& valid, Image const* mean, int b, int i, int j, Box const& grid)
{
    Box const bounds = valid.bounds();
    Direct d;
    // Window starts are offsets from the image's corner, not pixel coordinates, so bounds.x and
    // bounds.y are added back when sampling.
    int const x0 = BlockWindowStart(i, b, bounds.width(), grid.width());
    int const y0 = BlockWindowStart(j, b, bounds.height(), grid.height());
    // A window may reach past the image's edges, so it is clipped here. Edge blocks then have a
    // smaller weight, and the division by that weight, not by b * b, keeps their means right.
    for (int y = std::max(0, y0); y < std::min(bounds.height(), y0 + b); ++y)
        for (int x = std::max(0, x0); x < std::min(bounds.width(), x0 + b); ++x) {
            double const w = std::clamp(Sample(valid, bounds.x + x, bounds.y + y, 0), 0.0f, 1.0f);
            d.weight += w;
            for (int c = 0; c < 3 && src.hasPixels(); ++c) {
                double const v = Sample(src, bounds.x + x, bounds.y + y, c);
                // Every pixel of the window is compared with the one mean of its block, read at
                // the block's place in the grid.
                double const m = mean ? Sample(*mean, grid.x + i, grid.y + j, c) : 0.0;
                d.sum[c] += w * v;
                d.squares[c] += w * (v - m) * (v - m);
            }
        }
    return d;
}

// Runs count, mean and deviation in turn and checks every block against DirectBlock. An even, an
// odd and a larger block size are used on a 37 x 23 image, so the grid does not divide the image
// evenly.
TEST_F(ToolkitFixture, BlockStatisticsAreTheDirectSums)
{
    for (int b : {4, 5, 9}) {
        // A corner away from 0, 0, with one negative coordinate, shows up any mix of image
        // coordinates and window offsets.
        Box const bounds{-3, 7, 34, 30};
        Image const src = RandomImage(bounds, 3, 1);
        // Every third pixel of a row is invalid, shifted from row to row. Of two neighbours in a
        // row at least one is valid, so a window that holds such a pair has a weight above zero to
        // divide by.
        Image const valid = ImageOf(bounds, 1, [](int x, int y, int) { return (x + 2 * y) % 3 == 0 ? 0.0f : 1.0f; });
        Box const grid = ColourMatcherToolkit::getBlockImageSize(bounds, b);
        // The toolkit writes into these images although they are const: const fixes the Image
        // object here, not the pixels it refers to.
        Image const counts = MakeImage(grid, 1);
        Image const means = MakeImage(grid, 3);
        Image const deviations = MakeImage(grid, 3);
        toolkit.CountPixelsInBlocks(valid, counts, b);
        toolkit.localMaskedMean(src, valid, means, b);
        // The deviation reads the block means as an input, so localMaskedMean has to have filled
        // them first. DirectBlock is given the same means, so both sides measure the spread around
        // the same centre.
        toolkit.localMaskedSD(src, means, valid, deviations, b);
        for (int j = 0; j < grid.height(); ++j)
            for (int i = 0; i < grid.width(); ++i) {
                Direct const d = DirectBlock(src, valid, &means, b, i, j, grid);
                // Weights of 0 and 1 add up without rounding, so the counts can be compared
                // exactly.
                ASSERT_EQ(Sample(counts, i, j, 0), d.weight) << b << ": " << i << ", " << j;
                for (int c = 0; c < 3; ++c) {
                    ASSERT_NEAR(Sample(means, i, j, c), d.sum[c] / d.weight, 1e-5);
                    // The squares are divided by the full weight, not by the weight less one: this
                    // is the deviation of the block's own pixels.
                    ASSERT_NEAR(Sample(deviations, i, j, c), std::sqrt(d.squares[c] / d.weight), 1e-5);
                }
            }
    }
}

// With b = 5 a block needs more than 5 valid pixels: block (1, 1) of a 10 x 10 image gathers [1, 6) x [1, 6).
TEST_F(ToolkitFixture, ValidBlocksNeedMoreThanTheMinimum)
{
    Box const bounds{0, 0, 10, 10};
    // The mask below has the window [1, 6) written into it, so the test stops here if block (1, 1)
    // begins elsewhere.
    ASSERT_EQ(BlockWindowStart(1, 5, 10, 4), 1);
    for (auto const& [validPixels, expected] : {std::pair{5, 0.0f}, std::pair{6, 1.0f}}) {
        Image const valid = ImageOf(bounds, 1, [n = validPixels](int x, int y, int) {
            bool const inWindow = x >= 1 && x < 6 && y >= 1 && y < 6;
            // Fills the window row by row until n pixels are valid. With n = 5 that is the whole
            // row y = 1, which is not yet enough; n = 6 adds the pixel (1, 2) and tips the block
            // to valid.
            return inWindow && (y - 1) * 5 + (x - 1) < n ? 1.0f : 0.0f;
        });
        Image const blocks = MakeImage(ColourMatcherToolkit::getBlockImageSize(bounds, 5), 1);
        toolkit.ValidBlockBasedOnPixelCount(valid, blocks, 5, 5);
        EXPECT_EQ(Sample(blocks, 1, 1, 0), expected) << validPixels << " valid pixels";
    }
}

// With no valid pixel the mean would be 0 / 0. The block must hold exactly zero instead, so that
// no NaN travels into later steps.
TEST_F(ToolkitFixture, BlocksWithoutValidPixelsAreZero)
{
    Box const bounds{0, 0, 12, 12};
    Image const src = RandomImage(bounds, 3, 2);
    Image const none = ImageOf(bounds, 1, [](int, int, int) { return 0.0f; });
    Image const means = MakeImage(ColourMatcherToolkit::getBlockImageSize(bounds, 4), 3);
    toolkit.localMaskedMean(src, none, means, 4);
    EXPECT_EQ(Compare(means, ImageOf(means.bounds(), 3, [](int, int, int) { return 0.0f; }), 0.0f), "");
}

// Flat source blocks (variance below 1e-5), deviations that are not numbers and lifts that would not be
// numbers: never a NaN or an infinity.
TEST_F(ToolkitFixture, LocalLiftAndGainGuards)
{
    // Spread is the ordinary case: gain 0.4 / 0.2 = 2, lift 0.6 - 2 * 0.5 = -0.4. NearlyFlat has
    // variance 0.003 * 0.003 = 9e-6, just under the threshold, so the gain stays 1 and the lift is
    // the difference of the means, 0.2. For the last two the deviations alone would give a gain of
    // 1.5, but without a finite lift both fall back to the identity, lift 0 and gain 1.
    struct Case {
        char const* name;
        float meanS, sdS, meanT, sdT;
        float lift, gain;
    } const cases[] = {
        {"Spread", 0.5f, 0.2f, 0.6f, 0.4f, 0.6f - 2.0f * 0.5f, 2.0f},
        {"FlatBlock", 0.5f, 0.0f, 0.7f, 0.3f, 0.2f, 1.0f},
        {"NearlyFlat", 0.5f, 0.003f, 0.7f, 0.3f, 0.2f, 1.0f},
        {"NaNDeviation", 0.5f, kNaN, 0.7f, 0.3f, 0.2f, 1.0f},
        {"NaNMean", kNaN, 0.2f, 0.7f, 0.3f, 0.0f, 1.0f},
        {"InfiniteTarget", 0.5f, 0.2f, INFINITY, 0.3f, 0.0f, 1.0f},
    };
    for (Case const& c : cases) {
        Box const grid{0, 0, 3, 2};
        auto const constant = [&](float v) { return ImageOf(grid, 3, [v](int, int, int) { return v; }); };
        Image const lift = MakeImage(grid, 3), gain = MakeImage(grid, 3);
        toolkit.calculateLocalLiftAndGain(constant(c.meanS), constant(c.sdS), constant(c.meanT), constant(c.sdT), lift,
                                          gain);
        EXPECT_NEAR(Sample(lift, 1, 1, 2), c.lift, 1e-6f) << c.name;
        EXPECT_NEAR(Sample(gain, 1, 1, 2), c.gain, 1e-6f) << c.name;
        Image const out = MakeImage(grid, 3);
        // Applies the pair as well, to see that no bad input survives into the pixels. For Spread,
        // 0.25 becomes 2 * 0.25 - 0.4 = 0.1.
        toolkit.applyLocalLiftAndGain(constant(0.25f), lift, gain, out);
        EXPECT_TRUE(std::isfinite(Sample(out, 0, 0, 0))) << c.name;
    }
}

// A channel of no variance keeps gain 1 and moves by the difference of the means; the others match mean and
// spread, the gain limited to 2. Alpha passes through.
TEST_F(ToolkitFixture, GlobalMatchOfMeanAndVariance)
{
    Box const bounds{0, 0, 16, 16};
    // Channel 0 is flat, channel 1 has half the target's slope, and channel 2 has a hundredth of
    // it, with a variance of about 2.1e-5. The target's channel 0 alternates between 0.5 and 0.55,
    // so its mean is 0.525. Its alpha of 0 differs from the 0.9 here, which shows whose alpha is
    // kept.
    Image const a = ImageOf(bounds, 4, [](int x, int, int c) {
        return c == 0 ? 0.5f : (c == 1 ? 0.2f + 0.01f * x : (c == 2 ? 0.5f + 0.001f * x : 0.9f));
    });
    Image const b = ImageOf(bounds, 4, [](int x, int, int c) {
        return c == 0 ? 0.5f + 0.05f * (x % 2) : (c == 1 ? 0.4f + 0.02f * x : (c == 2 ? 0.1f + 0.1f * x : 0.0f));
    });
    Image const ones = ImageOf(bounds, 1, [](int, int, int) { return 1.0f; });
    Image const out = MakeImage(bounds, 4);
    toolkit.matchMeanAndVariance(a, ones, b, ones, out);
    EXPECT_NEAR(Sample(out, 3, 0, 0), 0.5f + 0.025f, 1e-5f) << "flat channel: shifted by the mean difference";
    for (int x : {0, 7, 15})
        EXPECT_NEAR(Sample(out, x, 0, 1), 0.4f + 0.02f * x, 1e-4f) << "gain 2 matches the target";
    // The ratio of the deviations is 100. Comparing the two ends of the ramp cancels the lift and
    // leaves the gain alone: 0.015 in, 0.03 out.
    EXPECT_NEAR(Sample(out, 15, 0, 2) - Sample(out, 0, 0, 2), 2.0f * 0.015f, 1e-5f) << "the gain stops at 2";
    EXPECT_EQ(Sample(out, 5, 5, 3), 0.9f);
}

// Both masks are empty, so there are no statistics on either side. The result has to be the source
// bit for bit, hence the tolerance of zero; the second image is random with another seed, so any
// pull towards it would show.
TEST_F(ToolkitFixture, GlobalMatchWithoutMaskedPixelsChangesNothing)
{
    Box const bounds{0, 0, 8, 8};
    Image const a = RandomImage(bounds, 3, 1);
    Image const none = ImageOf(bounds, 1, [](int, int, int) { return 0.0f; });
    Image const out = MakeImage(bounds, 3);
    toolkit.matchMeanAndVariance(a, none, RandomImage(bounds, 3, 2), none, out);
    EXPECT_EQ(Compare(out, a, 0.0f), "");
}

TEST_F(ToolkitFixture, PerPixelOperations)
{
    Box const bounds{0, 0, 1, 1};
    auto const pixel = [&](std::array<float, 4> v, int channels = 4) {
        return ImageOf(bounds, channels, [v](int, int, int c) { return v[static_cast<std::size_t>(c)]; });
    };
    struct MaskCase {
        float a, b, expected;
    } const masks[] = {{0, 0, 0}, {1, 0.3f, 1}, {0.5f, 0.5f, 0.75f}, {2, 0, 1}, {kNaN, 0.5f, 0.5f}, {-1, 0, 0}};
    for (MaskCase const& m : masks) {
        Image const out = MakeImage(bounds, 1);
        toolkit.combineMasks(pixel({m.a}, 1), pixel({m.b}, 1), out);
        EXPECT_EQ(Sample(out, 0, 0, 0), m.expected) << m.a << " " << m.b;
    }
    // The reference is {1.5, 1, 1}. In Tie both colours lie 0.5 away and the current one stays, so
    // a candidate must be strictly closer. Channel 3 takes no part in the distance, or the
    // candidate's 5 would beat the current 6 against the reference's 0; it travels with the chosen
    // colour. A NaN candidate loses to the current one.
    struct ClosestCase {
        char const* name;
        std::array<float, 4> candidate, current, expected;
    } const closest[] = {{"CandidateCloser", {1, 1, 1, 5}, {0, 0, 0, 6}, {1, 1, 1, 5}},
                         {"Tie", {2, 1, 1, 5}, {1, 1, 1, 6}, {1, 1, 1, 6}},
                         {"CandidateNaN", {kNaN, 1, 1, 5}, {0, 0, 0, 6}, {0, 0, 0, 6}}};
    for (ClosestCase const& c : closest) {
        Image const out = MakeImage(bounds, 4);
        toolkit.chooseClosest(pixel(c.candidate), pixel(c.current), pixel({1.5f, 1, 1, 0}), out);
        for (int ch = 0; ch < 4; ++ch)
            EXPECT_EQ(Sample(out, 0, 0, ch), c.expected[static_cast<std::size_t>(ch)]) << c.name << " " << ch;
    }
    Image const out = MakeImage(bounds, 4);
    // The lift comes before the gain in the arguments. Channel 0 would give 2.5 in either order;
    // channel 1 tells them apart, as 3 * 2 + 0 = 6 while the reverse gives 3. In channel 2 the
    // lift of -1 is dropped together with the NaN gain.
    toolkit.applyLiftAndGain(pixel({1, 2, 3, 0.5f}), out, Zelkor::Vector3f(0.5f, 0, -1), Zelkor::Vector3f(2, 3, kNaN));
    EXPECT_EQ(Sample(out, 0, 0, 0), 2.5f);
    EXPECT_EQ(Sample(out, 0, 0, 1), 6.0f);
    EXPECT_EQ(Sample(out, 0, 0, 2), 3.0f) << "a gain that is not a number leaves the channel";
    EXPECT_EQ(Sample(out, 0, 0, 3), 0.5f) << "alpha passes through";
    Image const best = MakeImage(bounds, 3);
    toolkit.chooseBestResult(pixel({0, 0, 0}, 3), pixel({5, 5, 5}, 3), pixel({2, 2, 2}, 3), pixel({2, 2, 2}, 3),
                             pixel({2.2f, 2, 2}, 3), best);
    // Of the values 0, 5 and 2 in the first four images, 2 is nearest to the 2.2 of the last, and
    // the result is that 2, not 2.2 itself.
    EXPECT_EQ(Sample(best, 0, 0, 0), 2.0f);
}

TEST_F(ToolkitFixture, RescaleBlocksInterpolatesBetweenBlockCentres)
{
    Box const full{0, 0, 40, 20};
    Box const grid = ColourMatcherToolkit::getBlockImageSize(full, 10); // 8 x 4, centres every 5 pixels
    // Each block holds its own column number, so an output pixel reads directly as its position
    // between block centres.
    Image const blocks = ImageOf(grid, 1, [](int i, int, int) { return static_cast<float>(i); });
    Image const out = MakeImage(full, 1);
    toolkit.rescaleBlocks(blocks, out);
    EXPECT_NEAR(Sample(out, 2, 5, 0), 0.0f, 1e-6f) << "the first centre sits at 2.5";
    // The pixel's centre at 10.5 lies at 10.5 / 5 - 0.5 = 1.6 blocks, six tenths of the way from
    // block 1 to block 2.
    EXPECT_NEAR(Sample(out, 10, 5, 0), 1.6f, 1e-5f);
    EXPECT_NEAR(Sample(out, 39, 5, 0), 7.0f, 1e-6f) << "beyond the last centre the last block repeats";

    // The format stays set on the toolkit, so the plain checks have to come before this call.
    toolkit.setLatLong(KRP::LatLong::Format(40, 20));
    toolkit.rescaleBlocks(blocks, out);
    // u = (x + 0.5) / 5 - 0.5: 7.4 at x = 39, between block 7 and block 0 past the seam; -0.4 at x = 0.
    EXPECT_NEAR(Sample(out, 39, 5, 0), 7.0f * 0.6f, 1e-5f) << "the lat-long frame wraps towards block 0";
    // Block 7 is the left neighbour across the seam and gets weight 0.4, block 0 gets 0.6: 2.8 in
    // place of the 0 that a clamped edge would give.
    EXPECT_NEAR(Sample(out, 0, 5, 0), 7.0f * 0.4f, 1e-5f);
}

TEST_F(ToolkitFixture, WorkingColourSpaceRoundTrip)
{
    Box const bounds{0, 0, 9, 7};
    Image const rgb = RandomImage(bounds, 4, 3, 0.05f, 1.0f);
    // Filled beforehand with a value the conversion would be unlikely to produce, so that a write
    // to channel 3 is noticed.
    Image const lab = ImageOf(bounds, 4, [](int, int, int) { return 0.25f; });
    Image const back = MakeImage(bounds, 4);
    toolkit.RGBToWorkingColourSpace(rgb, lab);
    EXPECT_EQ(Sample(lab, 3, 3, 3), 0.25f) << "only channels 0 to 2 are written";
    EXPECT_GT(Sample(lab, 3, 3, 0), 1.0f) << "lightness runs to 100";
    toolkit.WorkingColourSpaceToRGB(lab, back);
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(Sample(back, 4, 2, c), Sample(rgb, 4, 2, c), 1e-4f);
}

// Kernel, flags, parameters and region of the launches; the lat-long variants once a valid format is set.
TEST_F(ToolkitFixture, Launches)
{
    Box const bounds{0, 0, 20, 10};
    Image const src = RandomImage(bounds, 3, 1);
    Image const valid = ImageOf(bounds, 1, [](int, int, int) { return 1.0f; });
    Box const grid = ColourMatcherToolkit::getBlockImageSize(bounds, 5);
    Image const counts = MakeImage(grid, 1), means = MakeImage(grid, 3);
    // The plain round must come first, as nothing inside the loop switches the format off again.
    for (bool latLong : {false, true}) {
        if (latLong)
            toolkit.setLatLong(KRP::LatLong::Format(20, 10));
        // A new log for each round, opened after the images are prepared, so records[0] to
        // records[2] are this round's three calls in order.
        Diagnostics::ScopedLaunchLog log;
        toolkit.CountPixelsInBlocks(valid, counts, 5);
        toolkit.localMaskedMean(src, valid, means, 5);
        toolkit.combineMasks(valid, valid, MakeImage(bounds, 1));
        std::vector<Diagnostics::LaunchRecord> const records = log.records();
        // Each call makes exactly one launch. The assertion also guards the indexing below.
        ASSERT_EQ(records.size(), 3u);
        std::string const suffix = latLong ? "LatLongKernel" : "Kernel";
        EXPECT_EQ(records[0].kernelName, "krpCountPixelsInBlock" + suffix);
        EXPECT_NE(records[0].variantKey.find("_2_2_19_"), std::string::npos) << "counts run with flags 19";
        // A launch covers one element per block, here 8 x 4, not the 20 x 10 pixels of the image.
        EXPECT_EQ(records[0].region, grid);
        EXPECT_EQ(ParamValue<std::int32_t>(records[0], records[0].kernelName, "b"), 5);
        EXPECT_EQ(records[1].kernelName, "krpLocalMaskedMean" + suffix);
        EXPECT_NE(records[1].variantKey.find("_2_2_1_"), std::string::npos) << "the toolkit's flags";
        if (latLong) {
            EXPECT_EQ((ParamValue<Detail::Int2>(records[1], records[1].kernelName, "format")), (Detail::Int2{20, 10}));
        }
        // Joining masks works pixel by pixel, so its kernel has no lat-long variant and keeps its
        // name in both rounds.
        EXPECT_EQ(records[2].kernelName, "krpCombineMasksKernel");
    }
    // A default-constructed format turns the lat-long road off again.
    toolkit.setLatLong(KRP::LatLong::Format());
    EXPECT_FALSE(toolkit.isLatLong());
}

// Each call has one wrong argument and is otherwise well formed, so the exception can be traced to
// that argument. At b = 5 the right grid for this image is 8 x 4.
TEST_F(ToolkitFixture, RefusesMismatchedArguments)
{
    Box const bounds{0, 0, 20, 10};
    Image const src = RandomImage(bounds, 3, 1);
    Image const valid = MakeImage(bounds, 1);
    EXPECT_THROW(toolkit.localMaskedMean(src, valid, MakeImage({0, 0, 7, 4}, 3), 5), Zelkor::Base::Assert)
        << "a block image of the wrong size";
    EXPECT_THROW(toolkit.localMaskedMean(src, MakeImage({0, 0, 19, 10}, 1), MakeImage({0, 0, 8, 4}, 3), 5),
                 Zelkor::Base::Assert);
    // The grid would suit b = 5, so it is the block size of zero that is refused; the grid size
    // itself divides by b.
    EXPECT_THROW(toolkit.CountPixelsInBlocks(valid, MakeImage({0, 0, 8, 4}, 1), 0), Zelkor::Base::Assert);
    EXPECT_THROW(toolkit.combineMasks(valid, MakeImage({0, 0, 20, 9}, 1), valid), Zelkor::Base::Assert);
    EXPECT_THROW(toolkit.applyLocalLiftAndGain(src, MakeImage(bounds, 1), MakeImage(bounds, 3), MakeImage(bounds, 3)),
                 Zelkor::Base::Assert)
        << "a lift without a channel per colour";
}

} // namespace
} // namespace KRP::Matching::Testing
