// The splat's rounding against std::llround: halves, neighbours of halves, signed zeros, the edges of the inline
// range, values beyond it, infinities and NaN, then a sweep through the float range; and the footprint taps the
// splat leaves out, which would all have rounded to no weight.

#include "krpRoundHalfAway.h"
#include "krpSplatKernels.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace {

using KRP::PictureBuilder::Detail::kSplatNegligibleExponent;
using KRP::PictureBuilder::Detail::kSplatWeightScale;
using KRP::PictureBuilder::Detail::RoundHalfAway;

void ExpectLikeLlround(double x)
{
    EXPECT_EQ(RoundHalfAway(x), std::llround(x)) << "x = " << x;
}

TEST(RoundHalfAwayTest, MatchesLlroundOnEdgeCases)
{
    double const inf = std::numeric_limits<double>::infinity();
    std::vector<double> cases{0.0, -0.0, 0.5, -0.5, 1.5, -1.5, 2.5, -2.5, 0x1p-1074, -0x1p-1074,
                              0x1p52 + 1.0, -0x1p52 - 1.0, 0x1p62, -0x1p62, 0x1p63, -0x1p63, 0x1p64, -0x1p64,
                              1e300, -1e300, inf, -inf, std::numeric_limits<double>::quiet_NaN(),
                              2147483647.5, -2147483648.5, 4294967295.5};
    for (double const half : {0.5, 1.5, 2.5, 1023.5, 65535.5, 2147483647.5, 0x1p51 + 0.5}) {
        for (double const x : {half, -half}) {
            cases.push_back(std::nextafter(x, 0.0));
            cases.push_back(std::nextafter(x, 2.0 * x));
        }
    }
    cases.push_back(std::nextafter(0x1p62, 0.0));
    cases.push_back(std::nextafter(-0x1p62, 0.0));
    for (double const x : cases) {
        ExpectLikeLlround(x);
    }
}

TEST(RoundHalfAwayTest, MatchesLlroundAcrossTheFloats)
{
    // Every 1021st float bit pattern, as it is and in weight units as the splat scales weights.
    for (std::uint64_t bits = 0; bits <= 0xffffffffu; bits += 1021) {
        auto const x = static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(bits)));
        ExpectLikeLlround(x);
        ExpectLikeLlround(x * kSplatWeightScale);
        if (HasFailure()) {
            return;
        }
    }
}

TEST(RoundHalfAwayTest, TapsBelowTheNegligibleExponentWeighNothing)
{
    for (float e = kSplatNegligibleExponent; e > -128.0f; e = std::nextafter(e, -128.0f)) {
        ASSERT_EQ(RoundHalfAway(std::exp(e) * kSplatWeightScale), 0) << "exponent " << e;
    }
    EXPECT_EQ(RoundHalfAway(std::exp(-std::numeric_limits<float>::infinity()) * kSplatWeightScale), 0);
}

} // namespace
