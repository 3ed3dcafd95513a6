/*
 * Pins down how the line generator deposits coverage: a line becomes a row of dots one pixel
 * apart, a dot spreads over the pixels around it by the square root of its bilinear weights, and
 * the amounts add up in a one-channel texture. Each test starts from the fixture's cleared
 * texture, draws through the bound generator, and reads back single pixels or the sum over the
 * whole texture.
 */
#include <draw/zkLineDrawGenerator.h>

#include <gtest/gtest.h>

#include <cmath>

using Zelkor::ZkPixF;
using Zelkor::ZkPixRGBAF;

namespace {

// A cleared 40 x 40 coverage texture with the generator bound and its window on the whole texture.
struct LineFixture : testing::Test {
    LineFixture()
    {
        for (int j = 0; j < 40; ++j)
            for (int i = 0; i < 40; ++i)
                (*coverage.texel(i, j))[0] = 0.0f;
        // Drawing goes into the bound texture, so this must precede the first draw. The window's
        // corners are inclusive, 39 being the last column and row.
        lines.bind(&coverage);
        lines.setWindow(0, 0, 39, 39);
    }
    float at(int x, int y) const { return (*coverage.texel(x, y))[0]; }
    float total() const
    {
        float sum = 0.0f;
        for (int j = 0; j < 40; ++j)
            for (int i = 0; i < 40; ++i)
                sum += at(i, j);
        return sum;
    }

    ZkTexture<ZkPixF> coverage{40, 40};
    LineDrawGenerator lines;
};

TEST_F(LineFixture, ADotOnAPixelCornerGivesEachOfTheFourPixelsAHalf)
{
    // Whole coordinates are pixel centres, so 10.5 is halfway between columns 10 and 11 and each
    // pixel gets sqrt(0.5 * 0.5) = 0.5.
    lines.fillDot(GvVec2(10.5f, 20.5f), 1.0f, 1, 1, 1, 1);
    for (const auto& [x, y] : {std::pair{10, 20}, {10, 21}, {11, 20}, {11, 21}})
        EXPECT_FLOAT_EQ(at(x, y), 0.5f) << x << "," << y;
    EXPECT_FLOAT_EQ(total(), 2.0f);
}

TEST_F(LineFixture, AHorizontalLineDrawsBothEndPoints)
{
    // Six dots at x = 10.5 to 15.5 deposit 2 each, hence the total of 12; an inner column takes a
    // half from each of two neighbouring dots.
    lines.drawLine(GvLine2{GvVec2(10.5f, 20.5f), GvVec2(15.5f, 20.5f)});
    for (int row : {20, 21}) {
        EXPECT_FLOAT_EQ(at(10, row), 0.5f);
        for (int x = 11; x <= 15; ++x)
            EXPECT_FLOAT_EQ(at(x, row), 1.0f) << x;
        EXPECT_FLOAT_EQ(at(16, row), 0.5f);
    }
    EXPECT_FLOAT_EQ(total(), 12.0f);
}

TEST_F(LineFixture, TheEndDotIsWeightedByHowFarItLiesBeyondTheLastRegularDot)
{
    // Length 5.3: six regular dots at x = 2 .. 7 and the end dot at 7.3 with back weight 0.3.
    lines.drawClippedLine(GvLine2{GvVec2(2.0f, 5.0f), GvVec2(7.3f, 5.0f)});
    EXPECT_FLOAT_EQ(at(2, 5), 1.0f);
    // Column 7 holds a full regular dot plus its share of the end dot, reduced by the back weight;
    // column 8 gets its share unreduced.
    EXPECT_NEAR(at(7, 5), 1.0f + std::sqrt(0.7f * 0.3f), 1e-6f);
    EXPECT_NEAR(at(8, 5), std::sqrt(0.3f), 1e-6f);
}

TEST_F(LineFixture, FadingStartsAtOneAndEndsAtExpMinusFourAndAHalf)
{
    lines.fadeAlong = 1;
    lines.drawClippedLine(GvLine2{GvVec2(2.0f, 5.0f), GvVec2(12.0f, 5.0f)});
    EXPECT_FLOAT_EQ(at(2, 5), 1.0f);
    EXPECT_NEAR(at(12, 5), 0.011108996f, 1e-7f);
}

TEST_F(LineFixture, LinesAreClippedToTheWindowAndPixelsOutsideTheTextureSkipped)
{
    lines.setWindow(5, 5, 30, 30);
    lines.drawLine(GvLine2{GvVec2(-50.0f, 100.0f), GvVec2(-40.0f, 120.0f)});
    EXPECT_EQ(total(), 0.0f);
    lines.drawLine(GvLine2{GvVec2(0.0f, 10.0f), GvVec2(39.0f, 10.0f)});
    EXPECT_EQ(at(4, 10), 0.0f);
    EXPECT_FLOAT_EQ(at(5, 10), 1.0f);
    EXPECT_FLOAT_EQ(at(31, 10), 0.0f) << "the end dot at x = 30 fills only its own column";
    // The window does not limit fillDot: pixel (0, 0) is written although the window starts at 5,
    // and column -1 is dropped.
    lines.fillDot(GvVec2(-0.5f, 0.5f), 1.0f, 1, 1, 1, 1);
    EXPECT_FLOAT_EQ(at(0, 0), 0.5f);
    lines.fillDot(GvVec2(NAN, 3.0f), 1.0f, 1, 1, 1, 1);
}

TEST_F(LineFixture, CoverageAccumulatesAboveOne)
{
    for (int i = 0; i < 3; ++i)
        lines.fillDot(GvVec2(20.0f, 20.0f), 1.0f, 1, 1, 1, 1);
    EXPECT_FLOAT_EQ(at(20, 20), 3.0f);
}

TEST_F(LineFixture, ProcessingClearsFirstAndDrawsTheList)
{
    (*coverage.texel(0, 39))[0] = 5.0f;
    std::vector<GvLine2> list{GvLine2{GvVec2(10.5f, 20.5f), GvVec2(15.5f, 20.5f)}};
    lines.clearFirst = true;
    lines.lines = &list;
    lines.process(&coverage);
    EXPECT_EQ(at(0, 39), 0.0f);
    EXPECT_FLOAT_EQ(total(), 12.0f);
}

} // namespace
