// Sobel edges: a ramp and a step, repeated edge pixels, the normalised magnitude, samples that are not
// numbers, and the launches (flags 19).

#include "matching/krpEdgeDetect.h"

#include "krpMatchingTesting.h"

#include "core/zkException.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace KRP::Matching::Testing {
namespace {

// The Sobel weights 1, 2, 1 sum to 4 and the outer taps lie two pixels apart, so a linear ramp
// reads 4 x 2 = 8 times its slope. The values are exact in float, which allows EXPECT_EQ.
TEST(Sobel, GradientsOfARamp)
{
    // A Box gives its first x and y, then the x and y just past its last pixel: here columns -4 to
    // 11 and rows 2 to 10.
    Box const bounds{-4, 2, 12, 11};
    Image const ramp = ImageOf(bounds, 1, [](int x, int y, int) { return 0.5f * x - 0.25f * y; });
    Image const g = MakeImage(bounds, 2);
    KRP::ColourMatcher::Sobel(ramp, g);
    EXPECT_EQ(Sample(g, 3, 6, 0), 4.0f) << "8 x the slope 0.5 along x";
    EXPECT_EQ(Sample(g, 3, 6, 1), -2.0f) << "8 x the slope -0.25 along y (y up)";
    EXPECT_EQ(Sample(g, -4, 6, 0), 2.0f) << "at the left edge the edge column repeats: half the gradient";
    EXPECT_EQ(Sample(g, 3, 10, 1), -1.0f) << "at the top edge likewise";
}

TEST(Sobel, MagnitudeOfAStep)
{
    Box const bounds{0, 0, 10, 6};
    // At x = 4 the taps are columns 3 and 5: 4 x (1 - 0) = 4. Three equal channels still give 4,
    // not 12, so the channels are not summed.
    Image const step = ImageOf(bounds, 3, [](int x, int, int) { return x < 5 ? 0.0f : 1.0f; });
    Image const m = MakeImage(bounds, 1);
    KRP::ColourMatcher::SobelMagnitude(step, m, false, 1.0f);
    EXPECT_EQ(Sample(m, 4, 3, 0), 4.0f);
    EXPECT_EQ(Sample(m, 5, 3, 0), 4.0f);
    EXPECT_EQ(Sample(m, 2, 3, 0), 0.0f);
    KRP::ColourMatcher::SobelMagnitude(step, m, true, 0.5f);
    EXPECT_EQ(Sample(m, 4, 3, 0), 0.5f) << "normalised: a unit step reads 1, times the scale";
}

TEST(Sobel, SamplesThatAreNotNumbersMakeNoEdge)
{
    Box const bounds{0, 0, 7, 7};
    Image const image = ImageOf(bounds, 1, [](int x, int, int) { return static_cast<float>(x); });
    SetSample(image, 3, 3, 0, std::numeric_limits<float>::quiet_NaN());
    Image const m = MakeImage(bounds, 1);
    KRP::ColourMatcher::SobelMagnitude(image, m, false, 1.0f);
    // The NaN at (3, 3) is a corner tap of (2, 2), and the magnitude there becomes 0 instead of
    // NaN. For (3, 3) itself the pixel must be left out of the sum, since 0 x NaN is NaN; columns
    // 4 and 2 then give 4 x 2 = 8.
    EXPECT_EQ(Sample(m, 2, 2, 0), 0.0f);
    EXPECT_EQ(Sample(m, 3, 3, 0), 8.0f) << "the centre tap has weight 0";
    EXPECT_EQ(Sample(m, 5, 5, 0), 8.0f);
}

TEST(Sobel, LaunchesWithFlags19)
{
    Box const bounds{0, 0, 9, 5};
    Image const image = RandomImage(bounds, 1, 1);
    // The log has to exist before the two calls; the checks below rely on its records being in
    // launch order.
    Diagnostics::ScopedLaunchLog log;
    KRP::ColourMatcher::Sobel(image, MakeImage(bounds, 2));
    KRP::ColourMatcher::SobelMagnitude(image, MakeImage(bounds, 1), false, 1.0f);
    std::vector<Diagnostics::LaunchRecord> const records = log.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].kernelName, "krpSobelKernel");
    EXPECT_EQ(records[1].kernelName, "krpSobelMagnitudeKernel");
    for (Diagnostics::LaunchRecord const& r : records) {
        EXPECT_NE(r.variantKey.find("_2_2_19_"), std::string::npos) << r.variantKey;
        EXPECT_EQ(r.region, bounds);
    }
    EXPECT_EQ(ParamValue<bool>(records[1], "krpSobelMagnitudeKernel", "normalised"), false);
    EXPECT_EQ(ParamValue<float>(records[1], "krpSobelMagnitudeKernel", "scale"), 1.0f);
}

TEST(Sobel, RefusesMismatchedArguments)
{
    Image const image = RandomImage({0, 0, 9, 5}, 1, 1);
    EXPECT_THROW(KRP::ColourMatcher::Sobel(image, image), Zelkor::Base::Assert) << "in place";
    EXPECT_THROW(KRP::ColourMatcher::SobelMagnitude(image, MakeImage({0, 0, 10, 5}, 1), false, 1.0f),
                 Zelkor::Base::Assert)
        << "a destination the source does not cover";
}

} // namespace
} // namespace KRP::Matching::Testing
