#include "SyntheticScene.h"

#include "geometry/zkMapsac.h"
#include "geometry/zkTruncatedSampsonSum.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>

using namespace GeometryTesting;

namespace {

struct ScreenCase {
    const char* name;
    int count;
    double noise;
    double outliers;
    double thresholdFactor;
    double perturbation; // of the true F's values, relative to its norm; 0: the true F itself
    bool seesHalfTheSum; // false where the terms are within the screen's rounding margin of 0
};

void PrintTo(const ScreenCase& c, std::ostream* out) { *out << c.name; }

Vector9d unit(const Vector9d& f) { return f / f.norm(); }

class SampsonScreen : public ::testing::TestWithParam<ScreenCase> {};

} // namespace

// The screen may only report a sum above its bound when the sum in its own order is above it: at a bound
// equal to the sum, or a rounding above it, it must say no, for candidates from exact to far off (where
// the screen's single-precision terms differ most from the double ones). Well below the sum it must see
// it, or the search gains nothing.
TEST_P(SampsonScreen, ReportsOnlySumsAboveTheBound)
{
    const ScreenCase& c = GetParam();
    SyntheticPair pair(c.count, c.noise, c.outliers, 61);
    PackedMatchPositions positions;
    positions.assign(&pair.list);
    const double t = c.thresholdFactor * double(StructureAndMotionParameters::SQR_DISTANCE_THRESHOLD);
    const Vector9d truth = unit(FundamentalMatrix::matrixToVector(pair.trueF().getMatrix()));
    std::mt19937 random(7);
    std::normal_distribution<double> normal(0.0, 1.0);
    int seen = 0;
    for (int k = 0; k < 200; ++k) {
        Vector9d f = truth;
        for (int i = 0; i < 9; ++i)
            f(i) += c.perturbation * normal(random);
        f = unit(f);
        const double sum = truncatedSampsonSum(f, t, positions, Mapsac::kLargeError);
        ASSERT_LT(sum, Mapsac::kLargeError);
        EXPECT_FALSE(truncatedSampsonSumExceeds(f, t, positions, sum)) << k;
        EXPECT_FALSE(truncatedSampsonSumExceeds(f, t, positions, std::nextafter(sum, 1.0))) << k;
        if (sum > 0.0 && truncatedSampsonSumExceeds(f, t, positions, 0.5 * sum))
            ++seen;
    }
    EXPECT_EQ(seen, c.seesHalfTheSum ? 200 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Candidates, SampsonScreen,
    ::testing::Values(ScreenCase{"ExactMatchesTrueF", 300, 0.0, 0.0, 1.0, 0.0, false},
                      ScreenCase{"NoisyMatchesNearlyTrueF", 500, 0.5, 0.0, 1.0, 1e-6, true},
                      ScreenCase{"OutliersSlightlyWrongF", 500, 0.5, 0.4, 1.0, 1e-4, true},
                      ScreenCase{"SolverThresholdWrongF", 300, 1.0, 0.2, 16.0, 1e-2, true},
                      ScreenCase{"RandomF", 200, 0.5, 0.3, 1.0, 10.0, true},
                      ScreenCase{"FewMatches", 7, 0.5, 0.0, 1.0, 1e-3, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Candidates whose terms are not all finite or whose rows vanish, and positions that are not finite: the
// sum counts such terms as the threshold; the screen must never claim more than the sum holds.
TEST(SampsonScreenEdges, DegenerateCandidatesAndPositionsNeverPassTheSum)
{
    SyntheticPair pair(100, 0.5, 0.2, 67);
    pair.list[3]->second->setPosition(GvVec2(std::numeric_limits<float>::quiet_NaN(), 10.0f));
    pair.list[5]->first->setPosition(GvVec2(std::numeric_limits<float>::infinity(), 10.0f));
    PackedMatchPositions positions;
    positions.assign(&pair.list);
    const double t = double(StructureAndMotionParameters::SQR_DISTANCE_THRESHOLD);
    Vector9d zeroRows = Vector9d::Zero();
    zeroRows(8) = 1.0; // every a and b vanish: 0 / 0 or r^2 / 0 for every match
    Vector9d tiny = FundamentalMatrix::matrixToVector(pair.trueF().getMatrix());
    tiny.head<6>() *= 1e-42; // below single precision's range
    for (const Vector9d& f : {zeroRows, unit(tiny), unit(FundamentalMatrix::matrixToVector(pair.trueF().getMatrix()))}) {
        const double sum = truncatedSampsonSum(f, t, positions, Mapsac::kLargeError);
        EXPECT_FALSE(truncatedSampsonSumExceeds(f, t, positions, sum));
    }
}
