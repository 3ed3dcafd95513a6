/*
 * Checks the clipping, root-finding and number-formatting helpers against tables of worked cases.
 * The clipping and root tests are parameterised: a table row carries the inputs and the expected
 * results, and its name becomes the suffix of the test's name. The root outputs start at a marker
 * value, which shows whether a call without a solution leaves them alone.
 */
#include <draw/zkMath.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using namespace Zelkor::Math;

// code is the expected return value. The fields starting with e are the coordinates after the
// call, equal to the inputs where the segment is outside.
struct ClipCase {
    const char* name;
    float x0, y0, x1, y1;
    int code;
    float ex0, ey0, ex1, ey1;
};

class ClipLineTest : public testing::TestWithParam<ClipCase> {};

TEST_P(ClipLineTest, MovesTheEndPointsOntoTheRectangle)
{
    const ClipCase& c = GetParam();
    float t0 = -7.0f, t1 = -7.0f, x0 = c.x0, y0 = c.y0, x1 = c.x1, y1 = c.y1;
    EXPECT_EQ(ClipLine(&t0, &t1, &x0, &y0, &x1, &y1, 0.0f, 0.0f, 10.0f, 10.0f), c.code);
    // NaN compares unequal to itself, so the row that expects a NaN to stay in place needs its own
    // comparison.
    const auto same = [](float a, float b) { return (std::isnan(a) && std::isnan(b)) || a == b; };
    EXPECT_PRED2(same, x0, c.ex0);
    EXPECT_PRED2(same, y0, c.ey0);
    EXPECT_PRED2(same, x1, c.ex1);
    EXPECT_PRED2(same, y1, c.ey1);
}

// A single point on the edge is outside, yet a segment running along the edge is inside. A NaN or
// infinite end point makes the segment outside.
INSTANTIATE_TEST_SUITE_P(Cases, ClipLineTest,
                         testing::Values(ClipCase{"crossing", -5, 5, 15, 5, kClipBothMoved, 0, 5, 10, 5},
                                         ClipCase{"inside", 2, 2, 8, 8, kClipInside, 2, 2, 8, 8},
                                         ClipCase{"leaving", 2, 2, 20, 2, kClipEndMoved, 2, 2, 10, 2},
                                         ClipCase{"entering", -4, 3, 4, 3, kClipStartMoved, 0, 3, 4, 3},
                                         ClipCase{"above", -5, 20, 15, 20, kClipOutside, -5, 20, 15, 20},
                                         ClipCase{"pointOnEdge", 0, 5, 0, 5, kClipOutside, 0, 5, 0, 5},
                                         ClipCase{"pointInside", 5, 5, 5, 5, kClipInside, 5, 5, 5, 5},
                                         ClipCase{"alongTheEdge", 0, 2, 0, 8, kClipInside, 0, 2, 0, 8},
                                         ClipCase{"notANumber", NAN, 2, 5, 5, kClipOutside, NAN, 2, 5, 5},
                                         ClipCase{"infinite", 2, 2, INFINITY, 5, kClipOutside, 2, 2, INFINITY, 5}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ClipLine, ReportsTheParametersOfTheVisiblePart)
{
    float t0, t1, x0 = -5, y0 = 5, x1 = 15, y1 = 5;
    // The parameters run from 0 to 1 along the unclipped segment: (0 + 5) / 20 = 0.25 and (10 + 5)
    // / 20 = 0.75.
    ClipLine(&t0, &t1, &x0, &y0, &x1, &y1, 0, 0, 10, 10);
    EXPECT_FLOAT_EQ(t0, 0.25f);
    EXPECT_FLOAT_EQ(t1, 0.75f);
}

struct RootsCase {
    const char* name;
    double a, b, c;
    int count;
    double r1, r2;
};

class QuadraticRootsTest : public testing::TestWithParam<RootsCase> {};

TEST_P(QuadraticRootsTest, SolvesWithoutCancellation)
{
    const RootsCase& c = GetParam();
    double r1 = -99.0, r2 = -99.0;
    // Stops on a wrong count, since the expected roots only make sense with the right one.
    ASSERT_EQ(ZkQuadraticRoots(r1, r2, c.a, c.b, c.c), c.count);
    EXPECT_DOUBLE_EQ(r1, c.r1);
    EXPECT_DOUBLE_EQ(r2, c.r2);
}

// The larger root comes first: 1, -3, 2 has discriminant 1 and roots 2 and 1. A zero discriminant
// counts as no root, and a linear equation puts its one root in both outputs.
INSTANTIATE_TEST_SUITE_P(Cases, QuadraticRootsTest,
                         testing::Values(RootsCase{"twoRoots", 1, -3, 2, 2, 2, 1},
                                         RootsCase{"tangentHasNone", 1, 2, 1, 0, -99, -99},
                                         RootsCase{"linear", 0, 2, -4, 1, 2, 2},
                                         RootsCase{"constant", 0, 0, 3, 0, -99, -99},
                                         RootsCase{"noRealRoot", 1, 0, 1, 0, -99, -99}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GenericToString, WritesSixSignificantDigits)
{
    // The exponent form starts at seven digits before the point: 100000 stays plain, 1000000
    // becomes 1e+06.
    const std::pair<float, const char*> cases[] = {{10.0f, "10"},       {0.25f, "0.25"},   {100000.0f, "100000"},
                                                   {1000000.0f, "1e+06"}, {2.5f, "2.5"},   {-12.25f, "-12.25"},
                                                   {0.1f, "0.1"},       {1234567.0f, "1.23457e+06"}, {0.00001f, "1e-05"}};
    for (const auto& [value, text] : cases)
        EXPECT_EQ(Zelkor::String::GenericToString(value), text) << value;
}

} // namespace
