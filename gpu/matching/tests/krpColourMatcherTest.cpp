// The colour matcher on a synthetic stereo pair: the view to correct is the other view shifted by a known
// disparity under a known, spatially varying gain and lift per channel; the target is the other view rebuilt
// into the corrected view's geometry, with the pixels the shift leaves uncovered marked occluded and filled
// with a wrong colour. Away from the occlusions the match must give the true colours back.

#include "matching/krpColourMatcher.h"

#include "krpMatchingTesting.h"

#include "imageops/krpReductions.h"

#include "core/zkException.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

namespace KRP::Matching::Testing {
namespace {

using KRP::ColourMatcher::ColourMatcher;
using KRP::ColourMatcher::ColourMatchingTypeEnum;
using KRP::ColourMatcher::CorrectionTypeEnum;
using KRP::ColourMatcher::IntervalTypeEnum;
using enum KRP::ColourMatcher::ColourMatchingTypeEnum;
using enum KRP::ColourMatcher::CorrectionTypeEnum;
using enum KRP::ColourMatcher::IntervalTypeEnum;

constexpr int kWidth = 120;
constexpr int kHeight = 90;
constexpr int kDisparity = 7;
Box const kMatcherBounds{0, 0, kWidth, kHeight};

// The true colours: smooth texture, every channel in (0.15, 0.85).
float Scene(int x, int y, int c)
{
    float const u = static_cast<float>(x), v = static_cast<float>(y);
    return 0.5f + 0.2f * std::sin(0.21f * u + 0.9f * c + 0.13f * v) + 0.15f * std::cos(0.17f * v - 0.07f * u + c);
}

// The cast of the view to correct: a gain and a lift per channel that drift across the frame.
float Cast(int x, int y, int c, float value)
{
    float const gain = 0.75f + 0.1f * c + 0.15f * x / kWidth;
    float const lift = 0.04f * (c - 1) + 0.03f * y / kHeight;
    return gain * value + lift;
}

bool Occluded(int x)
{
    return x + kDisparity >= kWidth;
}

struct Pair {
    Image source = ImageOf(kMatcherBounds, 4, [](int x, int y, int c) {
        return c == 3 ? 1.0f : Cast(x, y, c, Scene(x + kDisparity, y, c));
    });
    Image target = ImageOf(kMatcherBounds, 4, [](int x, int y, int c) {
        return c == 3 ? 1.0f : Occluded(x) ? (c == 0 ? 1.0f : 0.0f) : Scene(x + kDisparity, y, c);
    });
    Image truth = ImageOf(kMatcherBounds, 4, [](int x, int y, int c) { return c == 3 ? 1.0f : Scene(x + kDisparity, y, c); });
    Image mask = ImageOf(kMatcherBounds, 1, [](int, int, int) { return 1.0f; });
    Image occlusion = ImageOf(kMatcherBounds, 1, [](int x, int, int) { return Occluded(x) ? 1.0f : 0.0f; });
    Image edges = ImageOf(kMatcherBounds, 1, [](int, int, int) { return 0.0f; });
    Image output = MakeImage(kMatcherBounds, 4);
};

struct ColourError {
    float mean = 0.0f;
    float max = 0.0f;
};

// Over the colour channels of the pixels at least `margin` pixels from the occlusion.
ColourError ErrorAwayFromOcclusion(Image const& actual, Image const& expected, int margin)
{
    ColourError error;
    int count = 0;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x + kDisparity + margin < kWidth; ++x) {
            for (int c = 0; c < 3; ++c) {
                float const e = std::abs(Sample(actual, x, y, c) - Sample(expected, x, y, c));
                error.mean += e;
                error.max = std::max(error.max, std::isfinite(e) ? e : 1e9f);
                ++count;
            }
        }
    }
    error.mean /= static_cast<float>(count);
    return error;
}

bool AllFinite(Image const& image)
{
    for (int y = image.bounds().y; y < image.bounds().t; ++y) {
        for (int x = image.bounds().x; x < image.bounds().r; ++x) {
            for (int c = 0; c < image.channels(); ++c) {
                if (!std::isfinite(Sample(image, x, y, c))) {
                    return false;
                }
            }
        }
    }
    return true;
}

struct BlockSizeCase {
    std::string name;
    int samples;
    IntervalTypeEnum interval;
    std::vector<int> sizes;
};

// Every whole size from first to last.
std::vector<int> WholeSizes(int first, int last)
{
    std::vector<int> sizes;
    for (int size = first; size <= last; ++size)
        sizes.push_back(size);
    return sizes;
}

class BlockSizes : public testing::TestWithParam<BlockSizeCase> {};

TEST_P(BlockSizes, RunFromTheBlockSizeToTheMaximum)
{
    CpuManager cpu;
    ColourMatcher matcher(cpu.manager, 1);
    matcher.setSamples(GetParam().samples);
    matcher.setIntervalType(GetParam().interval);
    EXPECT_EQ(matcher.getBlockSizes(), GetParam().sizes);
}

INSTANTIATE_TEST_SUITE_P(ColourMatcher, BlockSizes,
                         testing::Values(BlockSizeCase{"TwoUniform", 2, kIntervalUniform, {5, 100}},
                                         BlockSizeCase{"FiveUniform", 5, kIntervalUniform, {5, 29, 53, 77, 100}},
                                         BlockSizeCase{"FiveFavourSmall", 5, kIntervalFavourSmall,
                                                       {5, 15, 34, 63, 100}},
                                         BlockSizeCase{"One", 1, kIntervalUniform, {100}},
                                         BlockSizeCase{"None", 0, kIntervalUniform, {}},
                                         BlockSizeCase{"MoreThanTheWholeSizesBetween", 1000000, kIntervalUniform,
                                                       WholeSizes(5, 100)}),
                         [](testing::TestParamInfo<BlockSizeCase> const& info) { return info.param.name; });

// A count of samples far beyond the slider (a script's) gives no more sizes than the whole sizes between the block
// size and the maximum, so the matching runs a bounded number of passes; spaced towards the small end, the sizes
// still run from the block size to the maximum.
TEST(ColourMatcher, TheLargestSampleCountGivesTheWholeSizesBetweenOnce)
{
    CpuManager cpu;
    ColourMatcher matcher(cpu.manager, 1);
    matcher.setSamples(std::numeric_limits<int>::max());
    matcher.setIntervalType(kIntervalFavourSmall);
    std::vector<int> const sizes = matcher.getBlockSizes();
    ASSERT_EQ(sizes.size(), 96u);
    EXPECT_EQ(sizes.front(), 5);
    EXPECT_EQ(sizes.back(), 100);
    EXPECT_TRUE(std::is_sorted(sizes.begin(), sizes.end()));
}

TEST(ColourMatcher, LimitKernelIsANormalisedGaussianThreeSigmasWide)
{
    CpuManager cpu;
    ColourMatcher matcher(cpu.manager, 1);
    EXPECT_EQ(matcher.getLimitKernel().bounds(), (Box{0, 0, 300, 300}));
    matcher.setLimitScale(4.0f);
    EXPECT_EQ(matcher.getLimitKernel().bounds(), (Box{0, 0, 12, 12}));
    EXPECT_NEAR(KRP::Common::Sum(matcher.getLimitKernel())[0], 1.0f, 1e-4f);
}

// Each road against the true colours, with the error before matching as the scale.
struct RoadCase {
    std::string name;
    ColourMatchingTypeEnum type;
    int samples;
    CorrectionTypeEnum correction;
    float limit;     // the limit on the fine lightness correction (Lab lightness units)
    float meanRatio; // mean error after / before, at most
    float maxError;  // largest colour error, at most
};

class Roads : public testing::TestWithParam<RoadCase> {};

TEST_P(Roads, GiveTheTrueColoursBackAwayFromOcclusions)
{
    Pair const pair;
    CpuManager cpu;
    ColourMatcher matcher(cpu.manager, 1);
    matcher.setColourMatchingType(GetParam().type);
    matcher.setSamples(GetParam().samples);
    matcher.setCorrectionType(GetParam().correction);
    matcher.setMaxBlockSize(40);
    matcher.setLimitCorrection(GetParam().limit);
    matcher.process(pair.source, pair.target, pair.mask, pair.occlusion, pair.edges, pair.output);
    ColourError const before = ErrorAwayFromOcclusion(pair.source, pair.truth, 4);
    ColourError const after = ErrorAwayFromOcclusion(pair.output, pair.truth, 4);
    EXPECT_LT(after.mean, GetParam().meanRatio * before.mean) << after.mean << " from " << before.mean;
    EXPECT_LT(after.max, GetParam().maxError);
    EXPECT_TRUE(AllFinite(pair.output));
    for (int y = 0; y < kHeight; y += 7) {
        ASSERT_EQ(Sample(pair.output, 3, y, 3), 1.0f) << "the source's alpha";
    }
}

// The cast drifts by 15 % of the gain across 120 pixels, far faster than the limit step's smooth part (a
// Gaussian of 100 pixels) follows: the limit of 100 lightness units lets the whole correction through, the
// default limit of 1 softly caps its fine lightness part. The global road cannot follow the drift at all.
INSTANTIATE_TEST_SUITE_P(
    ColourMatcher, Roads,
    testing::Values(RoadCase{"Global", kColourMatchGlobal, 2, kCorrectionClosest, 1.0f, 0.5f, 0.15f},
                    RoadCase{"Local", kColourMatchLocal, 1, kCorrectionClosest, 100.0f, 0.1f, 0.03f},
                    RoadCase{"SeveralSizesClosest", kColourMatchLocalVariableBlockSize, 3, kCorrectionClosest,
                             100.0f, 0.1f, 0.03f},
                    RoadCase{"SeveralSizesMinimum", kColourMatchLocalVariableBlockSize, 3, kCorrectionMinimum,
                             100.0f, 0.1f, 0.07f},
                    RoadCase{"SeveralSizesAverage", kColourMatchLocalVariableBlockSize, 3, kCorrectionAverage,
                             100.0f, 0.1f, 0.05f},
                    RoadCase{"DefaultLimit", kColourMatchLocalVariableBlockSize, 2, kCorrectionClosest, 1.0f, 0.3f,
                             0.15f}),
    [](testing::TestParamInfo<RoadCase> const& info) { return info.param.name; });

// The pair as a whole lat-long frame: the block statistics wrap around the frame's width and weigh rows by
// latitude, the largest block grows by a quarter block, and the colours still come back.
TEST(ColourMatcher, TheLatLongRoadGivesTheTrueColoursBack)
{
    Pair const pair;
    CpuManager cpu;
    ColourMatcher matcher(cpu.manager, 1);
    matcher.setLatLong(KRP::LatLong::Format(kWidth, kHeight));
    matcher.setSamples(5);
    EXPECT_EQ(matcher.getBlockSizes(), (std::vector<int>{5, 29, 53, 77, 101}));
    matcher.setMaxBlockSize(40);
    matcher.setLimitCorrection(100.0f);
    matcher.process(pair.source, pair.target, pair.mask, pair.occlusion, pair.edges, pair.output);
    ColourError const before = ErrorAwayFromOcclusion(pair.source, pair.truth, 4);
    ColourError const after = ErrorAwayFromOcclusion(pair.output, pair.truth, 4);
    EXPECT_LT(after.mean, 0.1f * before.mean) << after.mean << " from " << before.mean;
    EXPECT_LT(after.max, 0.05f);
    EXPECT_TRUE(AllFinite(pair.output));

    // The plain road on the same pair differs: the lat-long statistics are not the plain ones.
    Image const plain = MakeImage(kMatcherBounds, 4);
    ColourMatcher flat(cpu.manager, 1);
    flat.setSamples(5);
    flat.setMaxBlockSize(40);
    flat.setLimitCorrection(100.0f);
    flat.process(pair.source, pair.target, pair.mask, pair.occlusion, pair.edges, plain);
    float difference = 0.0f;
    for (int y = 0; y < kHeight; ++y) {
        difference = std::max(difference, std::abs(Sample(plain, 0, y, 0) - Sample(pair.output, 0, y, 0)));
    }
    EXPECT_GT(difference, 0.0f);
}

TEST(ColourMatcher, CompensationTakesTheOccludedCorrectionFromAround)
{
    // The target's occluded pixels hold pure red; compensated, the occluded output keeps near the true colours.
    Pair const pair;
    CpuManager cpu;
    ColourMatcher matcher(cpu.manager, 1);
    matcher.setMaxBlockSize(40);
    matcher.process(pair.source, pair.target, pair.mask, pair.occlusion, pair.edges, pair.output);
    float worst = 0.0f;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = kWidth - kDisparity; x < kWidth; ++x) {
            worst = std::max(worst, std::abs(Sample(pair.output, x, y, 0) - Sample(pair.truth, x, y, 0)));
        }
    }
    EXPECT_LT(worst, 0.1f);
}

TEST(ColourMatcher, LeavesTheSourceWhereTheMaskIsZeroAndMixesInBetween)
{
    // Mask 0, 0.5 and 1 across the frame; the statistics come from the pixels fully inside the mask.
    Pair masked;
    masked.mask = ImageOf(kMatcherBounds, 1, [](int x, int, int) { return x < 40 ? 0.0f : x < 60 ? 0.5f : 1.0f; });
    // The same statistics with the left part occluded instead, corrected everywhere.
    Pair corrected;
    corrected.occlusion = ImageOf(kMatcherBounds, 1, [](int x, int, int) { return x < 60 || Occluded(x) ? 1.0f : 0.0f; });
    CpuManager cpu;
    ColourMatcher matcher(cpu.manager, 1);
    matcher.setColourMatchingType(kColourMatchGlobal);
    for (Pair* pair : {&masked, &corrected}) {
        matcher.process(pair->source, pair->target, pair->mask, pair->occlusion, pair->edges, pair->output);
    }
    for (int y = 0; y < kHeight; y += 5) {
        for (int c = 0; c < 4; ++c) {
            EXPECT_EQ(Sample(masked.output, 10, y, c), Sample(masked.source, 10, y, c));
            EXPECT_NEAR(Sample(masked.output, 50, y, c),
                        0.5f * (Sample(masked.source, 50, y, c) + Sample(corrected.output, 50, y, c)), 1e-5f);
            EXPECT_NEAR(Sample(masked.output, 80, y, c), Sample(corrected.output, 80, y, c), 1e-5f);
        }
    }
}

TEST(ColourMatcher, NeverChangesTheCallersImages)
{
    Pair const pair;
    Pair const copy;
    CpuManager cpu;
    ColourMatcher matcher(cpu.manager, 1);
    matcher.setMaxBlockSize(20);
    matcher.process(pair.source, pair.target, pair.mask, pair.occlusion, pair.edges, pair.output);
    EXPECT_EQ(Compare(pair.source, copy.source, 0.0f), "");
    EXPECT_EQ(Compare(pair.target, copy.target, 0.0f), "");
}

// Samples that are not numbers, and inputs that leave nothing to take statistics from, give finite output.
struct BadInputCase {
    std::string name;
    std::function<void(Pair&)> spoil;
};

class BadInput : public testing::TestWithParam<BadInputCase> {};

TEST_P(BadInput, GivesFiniteOutput)
{
    for (ColourMatchingTypeEnum const type : {kColourMatchGlobal, kColourMatchLocal}) {
        Pair pair;
        GetParam().spoil(pair);
        CpuManager cpu;
        ColourMatcher matcher(cpu.manager, 1);
        matcher.setColourMatchingType(type);
        matcher.process(pair.source, pair.target, pair.mask, pair.occlusion, pair.edges, pair.output);
        EXPECT_TRUE(AllFinite(pair.output)) << "type " << type;
    }
}

INSTANTIATE_TEST_SUITE_P(
    ColourMatcher, BadInput,
    testing::Values(BadInputCase{"NaNSource", [](Pair& p) { SetSample(p.source, 30, 30, 1, std::nanf("")); }},
                    BadInputCase{"InfiniteTarget",
                                 [](Pair& p) {
                                     SetSample(p.target, 50, 20, 0, std::numeric_limits<float>::infinity());
                                 }},
                    BadInputCase{"NaNMaskAndOcclusion",
                                 [](Pair& p) {
                                     SetSample(p.mask, 10, 10, 0, std::nanf(""));
                                     SetSample(p.occlusion, 60, 10, 0, std::nanf(""));
                                 }},
                    BadInputCase{"AllOccluded", [](Pair& p) { Fill(p.occlusion, 1.0f); }},
                    BadInputCase{"EmptyMask", [](Pair& p) { Fill(p.mask, 0.0f); }}),
    [](testing::TestParamInfo<BadInputCase> const& info) { return info.param.name; });

TEST(ColourMatcher, RefusesMismatchedOrEmptyImages)
{
    Pair const pair;
    CpuManager cpu;
    ColourMatcher const matcher(cpu.manager, 1);
    Image const empty = MakeImage(Box{0, 0, 0, 0}, 4);
    Image const small = MakeImage(Box{0, 0, 10, 10}, 4);
    Image const threeChannels = MakeImage(kMatcherBounds, 3);
    EXPECT_THROW(matcher.process(empty, empty, pair.mask, pair.occlusion, pair.edges, empty), Zelkor::Base::Assert);
    EXPECT_THROW(matcher.process(pair.source, small, pair.mask, pair.occlusion, pair.edges, pair.output),
                 Zelkor::Base::Assert);
    EXPECT_THROW(matcher.process(threeChannels, pair.target, pair.mask, pair.occlusion, pair.edges, pair.output),
                 Zelkor::Base::Assert);
    EXPECT_THROW(matcher.process(pair.source, pair.target, MakeImage(Box{0, 0, 200, 10}, 1), pair.occlusion,
                                 pair.edges, pair.output),
                 Zelkor::Base::Assert);
}

} // namespace
} // namespace KRP::Matching::Testing
