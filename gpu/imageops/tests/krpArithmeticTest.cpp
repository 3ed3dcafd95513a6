// Arithmetic and reductions: the scalars the operations compute and pass, regions, the defined values of
// division by zero and of empty reductions, and the read-back.

#include "imageops/krpArithmetic.h"
#include "imageops/krpReductions.h"

#include "krpTestImages.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace KRP::Common::Testing {
namespace {

using Diagnostics::LaunchRecord;
using Diagnostics::ScopedLaunchLog;
using Float4 = std::array<float, 4>;

// Checks arithmetic, threshold and reduction operations on tiny images whose results can be worked
// out by hand. The tests build images from a function of x, y and channel, run an operation and
// compare single samples or the returned vector. Where the launch matters too, a ScopedLaunchLog
// created before the call records it, and the test reads back kernel names, parameters, regions
// and image order. Since log entries are addressed by position, adding or moving a call shifts the
// indices used after it.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

struct GainLiftCase {
    char const* name;
    float a, b, c, e;
    float gain, lift;
};

// The parameter carries the four inputs together with the gain and lift expected from them.
class LuminanceCorrectScalars : public ::testing::TestWithParam<GainLiftCase> {};

TEST_P(LuminanceCorrectScalars, GainAndLiftFromTheFourValues)
{
    GainLiftCase const& test = GetParam();
    Image const image = ImageOf({0, 0, 2, 2}, 3, [](int, int, int c) { return static_cast<float>(c); });
    ScopedLaunchLog log;
    LuminanceCorrect(image, test.a, test.b, test.c, test.e);
    std::vector<LaunchRecord> const records = log.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].kernelName, "krpGainLiftKernel");
    // A single bound image shows that the correction works in place.
    ASSERT_EQ(records[0].images.size(), 1u);
    EXPECT_FLOAT_EQ(ParamValue<float>(records[0], "krpGainLiftKernel", "gain"), test.gain);
    EXPECT_FLOAT_EQ(ParamValue<float>(records[0], "krpGainLiftKernel", "lift"), test.lift);
    // Channel c was filled with the value c, so channel 2 holds 2 before the correction. In the
    // Ratio case it becomes 2 * 1.5 + 0.25 = 3.25.
    EXPECT_FLOAT_EQ(Sample(image, 1, 1, 2), 2.0f * test.gain + test.lift);
}

// The expected values follow gain = c / e and lift = a - gain * b. Ratio gives 3 / 2 = 1.5 and 1 -
// 1.5 * 0.5 = 0.25. A zero e of either sign gives gain 1, hence lift 0.5 - 0.2 = 0.3.
INSTANTIATE_TEST_SUITE_P(Cases, LuminanceCorrectScalars,
                         ::testing::Values(GainLiftCase{"PositiveZero", 0.5f, 0.2f, 3.0f, 0.0f, 1.0f, 0.3f},
                                           GainLiftCase{"NegativeZero", 0.5f, 0.2f, 3.0f, -0.0f, 1.0f, 0.3f},
                                           GainLiftCase{"Ratio", 1.0f, 0.5f, 3.0f, 2.0f, 1.5f, 0.25f}),
                         [](auto const& info) { return std::string(info.param.name); });

TEST(ConstMultiply, TwoFloatsScaleChannelsZeroAndOneAndLeaveTheOthers)
{
    Image const image = ImageOf({0, 0, 3, 2}, 4, [](int, int, int) { return 2.0f; });
    ScopedLaunchLog log;
    // Source and destination are the same image. The two channels without a factor get 1, which
    // leaves their 2 as it was.
    ConstMultiply(image, image, Zelkor::Vector2f(3.0f, -1.0f));
    EXPECT_EQ((ParamValue<Float4>(log.records().at(0), "krpConstMultiplyKernel", "value")),
              (Float4{3.0f, -1.0f, 1.0f, 1.0f}));
    float const expected[4] = {6.0f, -2.0f, 2.0f, 2.0f};
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(Sample(image, 2, 1, c), expected[c]);
    }
    // The single-float form fills all four factors, and its launch is the second entry in the log.
    ConstMultiply(image, image, 0.5f);
    EXPECT_EQ((ParamValue<Float4>(log.records().at(1), "krpConstMultiplyKernel", "value")),
              (Float4{0.5f, 0.5f, 0.5f, 0.5f}));
}

TEST(Max, NullRegionIsTheWholeImageARegionLimitsTheWritesAnEmptyOneWritesNothing)
{
    Box const bounds{0, 0, 6, 4};
    Image const a = ImageOf(bounds, 1, [](int x, int, int) { return static_cast<float>(x); });
    Image const b = ImageOf(bounds, 1, [](int, int, int) { return 2.5f; });
    Image const d = ImageOf(bounds, 1, [](int, int, int) { return -1.0f; });
    ScopedLaunchLog log;
    // The right and bottom edges are exclusive: the region covers x and y of 1 and 2, so the
    // sample at (3, 1) below must keep its -1.
    Box const region{1, 1, 3, 3};
    Max(a, b, d, &region);
    EXPECT_EQ(log.records().at(0).controller.region, region);
    // Here a holds 1, its column number, and b holds 2.5, so the larger value comes from b.
    EXPECT_EQ(Sample(d, 1, 1, 0), 2.5f);
    EXPECT_EQ(Sample(d, 0, 0, 0), -1.0f);
    EXPECT_EQ(Sample(d, 3, 1, 0), -1.0f);
    Box const empty{4, 4, 4, 4};
    Max(a, b, d, &empty);
    // The count is still 1, so the empty region returned before launching anything.
    EXPECT_EQ(log.records().size(), 1u);
    Max(a, b, d);
    // A null region is recorded as an all-zero rectangle, which stands for the whole image. That
    // is why an empty region must not reach the launch.
    EXPECT_TRUE(log.records().at(1).controller.region.isZero());
    EXPECT_EQ(Sample(d, 5, 3, 0), 5.0f);
}

TEST(Divide, AZeroDivisorGivesZero)
{
    Image const a = ImageOf({0, 0, 4, 1}, 1, [](int x, int, int) { return x == 3 ? 0.0f : 6.0f; });
    // The divisors are 2, -0, 0 and 0. Plain division would give 3, minus infinity, infinity and,
    // for the last column's 0 / 0, NaN.
    Image const b = ImageOf({0, 0, 4, 1}, 1, [](int x, int, int) { return x == 0 ? 2.0f : (x == 1 ? -0.0f : 0.0f); });
    Image const d = MakeImage({0, 0, 4, 1}, 1);
    Divide(a, b, d);
    EXPECT_EQ(Sample(d, 0, 0, 0), 3.0f);
    EXPECT_EQ(Sample(d, 1, 0, 0), 0.0f);
    EXPECT_EQ(Sample(d, 2, 0, 0), 0.0f);
    EXPECT_EQ(Sample(d, 3, 0, 0), 0.0f);
}

TEST(Arithmetic, PerSampleFormulas)
{
    // Channel 0 tests the formula with 3 and -2; channel 1 pairs NaN with -2 to test how NaN is
    // treated.
    Image const a = ImageOf({0, 0, 1, 1}, 2, [](int, int, int c) { return c == 0 ? 3.0f : kNaN; });
    Image const b = ImageOf({0, 0, 1, 1}, 2, [](int, int, int) { return -2.0f; });
    Image const d = MakeImage({0, 0, 1, 1}, 2);
    // Min and Max return the operand that is not NaN, while the other operations pass the NaN on.
    // The lambdas capture nothing, so they convert to the plain function pointer, and they call
    // the overload without a region.
    struct Row {
        char const* name;
        void (*run)(Image const&, Image const&, Image const&);
        float channel0;
        float channel1;
    } const rows[] = {
        {"Add", [](Image const& x, Image const& y, Image const& z) { Add(x, y, z); }, 1.0f, kNaN},
        {"Subtract", [](Image const& x, Image const& y, Image const& z) { Subtract(x, y, z); }, 5.0f, kNaN},
        {"Multiply", [](Image const& x, Image const& y, Image const& z) { Multiply(x, y, z); }, -6.0f, kNaN},
        {"Min", [](Image const& x, Image const& y, Image const& z) { Min(x, y, z); }, -2.0f, -2.0f},
        {"Max", [](Image const& x, Image const& y, Image const& z) { Max(x, y, z); }, 3.0f, -2.0f},
        {"AbsoluteDifference", [](Image const& x, Image const& y, Image const& z) { AbsoluteDifference(x, y, z); },
         5.0f, kNaN},
    };
    for (Row const& row : rows) {
        row.run(a, b, d);
        EXPECT_FLOAT_EQ(Sample(d, 0, 0, 0), row.channel0) << row.name;
        // NaN compares unequal even to itself, so an expected NaN needs its own check.
        if (std::isnan(row.channel1)) {
            EXPECT_TRUE(std::isnan(Sample(d, 0, 0, 1))) << row.name;
        } else {
            EXPECT_EQ(Sample(d, 0, 0, 1), row.channel1) << row.name;
        }
    }
}

TEST(Arithmetic, ComplexMultiplyInvertAccumulate)
{
    Image const a = ImageOf({0, 0, 1, 1}, 2, [](int, int, int c) { return c == 0 ? 1.0f : 2.0f; });
    Image const b = ImageOf({0, 0, 1, 1}, 2, [](int, int, int c) { return c == 0 ? 3.0f : -1.0f; });
    ComplexMultiply(a, b, b); // (1 + 2i)(3 - i) = 5 + 5i, into b
    EXPECT_EQ(Sample(b, 0, 0, 0), 5.0f);
    EXPECT_EQ(Sample(b, 0, 0, 1), 5.0f);
    // Inverting computes 1 - v: channel 1 of a holds 2 and becomes -1. The result must also keep
    // the bounds, channels and device of a.
    Image const inverted = Invert(a);
    EXPECT_EQ(inverted.bounds(), a.bounds());
    EXPECT_EQ(inverted.channels(), 2);
    EXPECT_EQ(inverted.device(), a.device());
    EXPECT_EQ(Sample(inverted, 0, 0, 1), -1.0f);
    // Adds a into b, which still holds the product 5 + 5i; channel 1 becomes 5 + 2 = 7.
    Accumulate(a, b);
    EXPECT_EQ(Sample(b, 0, 0, 1), 7.0f);
    // Channel 0 of b is 6 by now, after the product 5 and the added 1, so the difference is |1 -
    // 6| = 5.
    Image const difference = AbsoluteDifference(a, b);
    EXPECT_EQ(Sample(difference, 0, 0, 0), 5.0f);
}

TEST(Thresholds, ClampThresholdAndSoftThreshold)
{
    // The columns hold a negative value, one on each side of the 0.5 level, one above 1, and NaN.
    Image const source = ImageOf({0, 0, 5, 1}, 1, [](int x, int, int) {
        float const values[5] = {-3.0f, 0.25f, 0.75f, 4.0f, kNaN};
        return values[x];
    });
    Image const d = MakeImage({0, 0, 5, 1}, 1);
    ScopedLaunchLog log;
    Clamp(source, d, 0.0f, 1.0f);
    EXPECT_EQ(Sample(d, 0, 0, 0), 0.0f);
    EXPECT_EQ(Sample(d, 1, 0, 0), 0.25f);
    EXPECT_EQ(Sample(d, 3, 0, 0), 1.0f);
    // Clamping passes NaN through and does not turn it into either limit.
    EXPECT_TRUE(std::isnan(Sample(d, 4, 0, 0)));
    // With true the output is 1 above the level and 0 otherwise. NaN is not above any level, so it
    // gives 0.
    Threshold(source, d, 0.5f, true);
    EXPECT_EQ(Sample(d, 1, 0, 0), 0.0f);
    EXPECT_EQ(Sample(d, 2, 0, 0), 1.0f);
    EXPECT_EQ(Sample(d, 4, 0, 0), 0.0f);
    Threshold(source, d, 0.0f, true); // level 0: every positive value becomes 1
    EXPECT_EQ(Sample(d, 0, 0, 0), 0.0f);
    EXPECT_EQ(Sample(d, 1, 0, 0), 1.0f);
    EXPECT_EQ(Sample(d, 3, 0, 0), 1.0f);
    // With false a value above the level is kept as it is, 0.75 here, and not replaced by 1.
    Threshold(source, d, 0.5f, false);
    EXPECT_EQ(Sample(d, 2, 0, 0), 0.75f);
    // The threshold is 1 and the knee 0.5. Values past the knee are compressed towards the
    // threshold, so 4 ends just under 1 and 0.75 lands between 0.5 and itself.
    SoftThreshold(source, d, 1.0f, 0.5f);
    EXPECT_EQ(Sample(d, 1, 0, 0), 0.25f);                   // below the knee: unchanged
    EXPECT_NEAR(Sample(d, 3, 0, 0), 1.0f, 1e-4f);           // far above: close to the threshold
    EXPECT_LT(Sample(d, 3, 0, 0), 1.0f);
    EXPECT_NEAR(Sample(d, 0, 0, 0), -1.0f, 1e-3f);          // the sign is kept
    EXPECT_GT(Sample(d, 2, 0, 0), 0.5f);
    EXPECT_LT(Sample(d, 2, 0, 0), 0.75f);
    for (LaunchRecord const& r : log.records()) {
        EXPECT_TRUE(r.variantKey.find("_19_") != std::string::npos) << r.kernelName;
    }
}

TEST(Reductions, StatisticsPerChannelWithZerosBeyondTheImagesChannels)
{
    // Channel 0: 1..6, channel 1: all 2.
    Image const image = ImageOf({0, 0, 3, 2}, 2, [](int x, int y, int c) {
        return c == 0 ? static_cast<float>(1 + x + 3 * y) : 2.0f;
    });
    ScopedLaunchLog log;
    EXPECT_EQ(Sum(image), Zelkor::Vector4f(21.0f, 12.0f, 0.0f, 0.0f));
    EXPECT_EQ(MaxValue(image), Zelkor::Vector4f(6.0f, 2.0f, 0.0f, 0.0f));
    EXPECT_EQ(MinValue(image), Zelkor::Vector4f(1.0f, 2.0f, 0.0f, 0.0f));
    Zelkor::Vector4f const mean = Mean(image);
    // Channel 0 sums to 21 over six pixels, giving 3.5.
    EXPECT_EQ(mean, Zelkor::Vector4f(3.5f, 2.0f, 0.0f, 0.0f));
    Zelkor::Vector4f const variance = Variance(image, mean);
    // The squared distances from 3.5 are 6.25, 2.25 and 0.25, each twice. They add up to 17.5, and
    // 17.5 / 6 = 35 / 12, the variance over the full count.
    EXPECT_FLOAT_EQ(variance[0], 35.0f / 12.0f);
    EXPECT_EQ(variance[1], 0.0f);
    EXPECT_FLOAT_EQ(AbsoluteDeviation(image, mean)[0], 1.5f);
    std::vector<LaunchRecord> const records = log.records();
    ASSERT_EQ(records.size(), 6u);
    for (LaunchRecord const& r : records) {
        EXPECT_TRUE(r.controller.region.isZero()) << r.kernelName;
        EXPECT_EQ(r.images.size(), 1u);
    }
    // Entry 4 is the variance, the fifth call above. The mean arrives with zeros in the channels
    // the image lacks.
    EXPECT_EQ((ParamValue<Float4>(records[4], "krpVarianceKernel", "mean")), (Float4{3.5f, 2.0f, 0.0f, 0.0f}));
}

TEST(Reductions, MaskedStatisticsBindTheMaskFirstAndWeightByIt)
{
    // The bounds do not start at the origin, so mixing up image coordinates and offsets into the
    // row would show.
    Box const bounds{2, 1, 5, 3};
    Image const image = ImageOf(bounds, 3, [](int x, int, int c) { return static_cast<float>(x + 10 * c); });
    // Weight 1 at x = 2, 3 at x = 4, 0 at x = 3 (where the image holds NaN, which must not spread).
    Image const mask = ImageOf(bounds, 1, [](int x, int, int) { return x == 2 ? 1.0f : (x == 4 ? 3.0f : 0.0f); });
    SetSample(image, 3, 1, 0, kNaN);
    ScopedLaunchLog log;
    Zelkor::Vector4f const mean = MaskedMean(image, mask);
    // Both rows give (1 * 2 + 3 * 4) / 4 = 3.5 in channel 0. Channel 2 is 20 higher throughout,
    // hence 23.5.
    EXPECT_FLOAT_EQ(mean[0], 3.5f);
    EXPECT_FLOAT_EQ(mean[2], 23.5f);
    EXPECT_EQ(mean[3], 0.0f);
    Zelkor::Vector4f const variance = MaskedVariance(image, mask, mean);
    // The weighted squares are 1 * 2.25 + 3 * 0.25 = 3 per row, and 3 / 4 = 0.75.
    EXPECT_FLOAT_EQ(variance[0], 0.75f);
    std::vector<LaunchRecord> const records = log.records();
    ASSERT_EQ(records.size(), 2u);
    for (LaunchRecord const& r : records) {
        EXPECT_EQ(r.images.at(0).data, mask.hostView().origin);
        EXPECT_EQ(r.images.at(1).data, image.hostView().origin);
        // Masked launches state the image's bounds and channel count explicitly, unlike the
        // unmasked ones with their all-zero region.
        EXPECT_EQ(r.controller.region, bounds);
        EXPECT_EQ(r.controller.channels, 3);
    }
}

TEST(Reductions, EmptyRegionsAndAllNaNChannelsHaveDefinedValues)
{
    Image const empty = MakeImage({4, 4, 4, 9}, 2); // zero width: no pixels
    EXPECT_EQ(Sum(empty), Zelkor::Vector4f::Zero());
    EXPECT_EQ(Mean(empty), Zelkor::Vector4f::Zero());
    // Without pixels even a maximum is 0; NaN is kept for channels that have pixels but no usable
    // sample.
    EXPECT_EQ(MaxValue(empty), Zelkor::Vector4f::Zero());
    EXPECT_EQ(Variance(empty, Zelkor::Vector4f::Zero()), Zelkor::Vector4f::Zero());

    // Channel 0 holds NaN at x = 0 and 4 at x = 1, and channel 1 is NaN throughout, so one image
    // covers both the mixed and the all-NaN case.
    Image const image = ImageOf({0, 0, 2, 2}, 2, [](int x, int, int c) { return c == 1 || x == 0 ? kNaN : 4.0f; });
    Image const zeroMask = ImageOf({0, 0, 2, 2}, 1, [](int, int, int) { return 0.0f; });
    // The image holds NaN, yet the result is 0: pixels of weight 0 are skipped, and a total weight
    // of 0 is not divided by.
    EXPECT_EQ(MaskedMean(image, zeroMask), Zelkor::Vector4f::Zero());
    Zelkor::Vector4f const max = MaxValue(image);
    EXPECT_EQ(max[0], 4.0f); // NaN samples are ignored
    EXPECT_TRUE(std::isnan(max[1]));
    // Unlike the maximum, the sum does not skip NaN, so the same channel that gave 4 gives NaN
    // here.
    EXPECT_TRUE(std::isnan(Sum(image)[0]));
}

} // namespace
} // namespace KRP::Common::Testing
