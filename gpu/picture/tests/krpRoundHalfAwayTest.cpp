// The splat's rounding against std::llround over its domain (a float times a whole number of 0 to 2^17):
// halves and their neighbours, signed zeros, subnormals, products just beside a half, the largest amounts the
// splat makes, then a sweep through the float range at several whole factors; and the footprint taps that
// weigh nothing.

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

constexpr double kWholeFactors[] = {0.0, 1.0, 2.0, 3.0, 255.0, 12345.0, 65535.0, 65536.0, 131071.0, 131072.0};

void ExpectLikeLlround(float f, double whole)
{
    double const x = static_cast<double>(f) * whole;
    EXPECT_EQ(RoundHalfAway(x), std::llround(x)) << f << " x " << whole;
}

TEST(RoundHalfAwayTest, MatchesLlroundOnEdgeCases)
{
    std::vector<float> cases{0.0f, -0.0f, 0x1p-149f, -0x1p-149f, 0x1p-126f, 1.0f, -1.0f, 2048.0f, -2048.0f,
                             0x1p33f, -0x1p33f};
    for (float const half : {0.5f, 1.5f, 2.5f, 1023.5f, 65535.5f, 8388607.5f}) {
        for (float const x : {half, -half}) {
            cases.push_back(x);
            cases.push_back(std::nextafter(x, 0.0f));
            cases.push_back(std::nextafter(x, 2.0f * x));
        }
    }
    for (float const f : cases) {
        for (double const whole : kWholeFactors) {
            ExpectLikeLlround(f, whole);
        }
    }
    // The floats nearest to (k + 1/2) / n, and their neighbours: products a few bits beside a half.
    for (double const whole : kWholeFactors) {
        for (double const k : {0.0, 1.0, 7.0, 1000.0, 65535.0, 134217727.0}) {
            if (whole == 0.0) {
                continue;
            }
            float const near = static_cast<float>((k + 0.5) / whole);
            for (float const f : {near, std::nextafter(near, 0.0f), std::nextafter(near, 1e30f), -near}) {
                ExpectLikeLlround(f, whole);
            }
        }
    }
}

TEST(RoundHalfAwayTest, MatchesLlroundAcrossTheFloats)
{
    // Every 1021st float bit pattern up to 2^33 in magnitude, times each whole factor.
    for (std::uint64_t bits = 0; bits <= 0xffffffffu; bits += 1021) {
        float const f = std::bit_cast<float>(static_cast<std::uint32_t>(bits));
        if (!(std::fabs(f) <= 0x1p33f)) {
            continue;
        }
        for (double const whole : kWholeFactors) {
            ExpectLikeLlround(f, whole);
        }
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
