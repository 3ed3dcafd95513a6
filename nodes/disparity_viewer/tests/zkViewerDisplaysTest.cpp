/*
 * Tests three viewer overlays, drawn onto an RGBA image from a disparity or parallax texture, and
 * the conversion between pixels and percentages of the width. Flat images and constant disparities
 * keep the results computable by hand: the vector tests look at chosen pixels and at the end
 * points returned in DisparityPoints, the violation tests at single tinted pixels, and the largest
 * histogram test compares the chart with a reference painted here. The drawing functions change
 * the output in place, so a second call draws over the first.
 */
#include <displays/zkViewerDisplays.h>
#include <text/zkFont.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using Zelkor::ZkPixF;
using Zelkor::ZkPixRGBAF;

namespace {

using namespace Zelkor::Viewer;

const ZkPixRGBAF kGrey{{0.2f, 0.2f, 0.2f, 1.0f}};
const ZkPixRGBAF kBlue{{0.0f, 0.0f, 1.0f, 1.0f}};

ZkTexture<ZkPixRGBAF> filled(int w, int h, const ZkPixRGBAF& value)
{
    ZkTexture<ZkPixRGBAF> t(w, h);
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i)
            *t.texel(i, j) = value;
    return t;
}

ZkTexture<ZkPixF> constantParallax(int w, int h, float value)
{
    ZkTexture<ZkPixF> t(w, h);
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i)
            (*t.texel(i, j))[0] = value;
    return t;
}

ZkTexture<GvVec2> constantDisparity(int w, int h, GvVec2 d)
{
    ZkTexture<GvVec2> t(w, h);
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i)
            *t.texel(i, j) = d;
    return t;
}

// ---- Vectors -----------------------------------------------------------------------------------------

TEST(VectorGrid, StepFollowsTheProxyScaleAndNeverFallsBelowOne)
{
    struct Case {
        int spacing;
        float sx, sy;
        int step;
    };
    // A usable proxy scale multiplies the spacing, 30 * 0.5 = 15, with a floor of 1 for 1 * 0.25.
    // A NaN, zero, negative or infinite scale is ignored and the spacing stands.
    for (const Case& c : {Case{30, 1, 1, 30}, Case{30, 0.5f, 0.5f, 15}, Case{1, 1, 1, 1}, Case{1, 0.25f, 0.25f, 1},
                          Case{30, NAN, NAN, 30}, Case{30, 0.0f, -1.0f, 30}, Case{1000, INFINITY, 1, 1000}}) {
        VectorSettings s;
        s.spacing = c.spacing;
        s.proxyX = c.sx;
        s.proxyY = c.sy;
        EXPECT_EQ(GridStep(s), c.step) << c.spacing << " " << c.sx << " " << c.sy;
    }
}

TEST(VectorGrid, PointsRunRowByRowFromTheBottom)
{
    const std::vector<GvVec2> hd = GridPoints(ZkRectI{0, 0, 1920, 1080}, 30);
    // Points start half a step in and stay more than half a step from the far border: 15 + 62 * 30
    // = 1875 is the last column, because 1905 would lie exactly 15 from the edge. That gives 63
    // columns and 35 rows.
    ASSERT_EQ(hd.size(), 63u * 35u);
    EXPECT_EQ(hd.front(), GvVec2(15.0f, 15.0f));
    EXPECT_EQ(hd[1], GvVec2(45.0f, 15.0f));
    EXPECT_EQ(hd.back(), GvVec2(1875.0f, 1035.0f));
    EXPECT_EQ(GridPoints(ZkRectI{0, 0, 10, 10}, 1).size(), 100u);
    EXPECT_TRUE(GridPoints(ZkRectI{0, 0, 29, 100}, 30).empty()) << "narrower than a step";
}

// One arrow from (32, 32) along the disparity over a grey 65 x 65 image.
struct OneArrow : testing::Test {
    // On 65 pixels a step of 64 leaves room for exactly one grid point, at 32 both ways.
    OneArrow() { settings.spacing = 64; }

    ZkTexture<ZkPixRGBAF> output = filled(65, 65, kGrey);
    VectorSettings settings;
    DisparityPoints points;
};

TEST_F(OneArrow, TheLeftViewDrawsTheLeftToRightVectorInItsColour)
{
    const ZkTexture<GvVec2> right = constantDisparity(65, 65, GvVec2(20.0f, 0.0f));
    const ZkTexture<GvVec2> left = constantDisparity(65, 65, GvVec2(-20.0f, 0.0f));
    EXPECT_TRUE(DrawDisparityVectors(output, ZkRectI{0, 0, 65, 65}, &right, &left, ViewRole::kLeft, settings, points));
    ASSERT_EQ(points.grid.size(), 1u);
    // Both end lists are filled, 32 + 20 = 52 and 32 - 20 = 12, but the left view draws only the
    // arrow to 52; pixel (20, 32) on the other path stays grey.
    EXPECT_EQ(points.leftToRightEnds[0], GvVec2(52.0f, 32.0f));
    EXPECT_EQ(points.rightToLeftEnds[0], GvVec2(12.0f, 32.0f));
    // Red is 0.5 * 1 + 0.5 * 0.2 = 0.6 and the other two channels are 0.5 * 0.2 = 0.1; alpha stays
    // 1.
    const ZkPixRGBAF half{{0.6f, 0.1f, 0.1f, 1.0f}}; // red at alpha 0.5 over grey
    for (int x : {33, 40, 47}) {
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR((*output.texel(x, 32))[c], half[c], 1e-6f) << "column " << x;
    }
    for (auto [x, y] : {std::pair{56, 32}, {20, 32}, {40, 40}, {10, 10}})
        EXPECT_EQ(*output.texel(x, y), kGrey) << x << "," << y;
}

TEST_F(OneArrow, AThirdViewDrawsNothing)
{
    const ZkTexture<GvVec2> right = constantDisparity(65, 65, GvVec2(20.0f, 0.0f));
    settings.showBothDirections = true;
    // Returns true although nothing is drawn, and leaves the grid empty even with both directions
    // switched on.
    EXPECT_TRUE(DrawDisparityVectors(output, ZkRectI{0, 0, 65, 65}, &right, &right, ViewRole::kOther, settings, points));
    EXPECT_TRUE(points.grid.empty());
    for (int j = 0; j < 65; ++j)
        for (int i = 0; i < 65; ++i)
            ASSERT_EQ(*output.texel(i, j), kGrey);
}

TEST_F(OneArrow, MissingOrNonFiniteDisparityGivesArrowheadsAtTheGridPoints)
{
    // Without disparity the result is false, yet the arrow is still drawn with zero length, so its
    // end equals the grid point.
    EXPECT_FALSE(DrawDisparityVectors(output, ZkRectI{0, 0, 65, 65}, nullptr, nullptr, ViewRole::kLeft, settings, points));
    EXPECT_EQ(points.leftToRightEnds[0], GvVec2(32.0f, 32.0f));
    EXPECT_NE(*output.texel(32, 32), kGrey) << "the head is centred on the point";
    // NaN and infinity act as zero displacement, but since the textures are present the result is
    // true.
    const ZkTexture<GvVec2> broken = constantDisparity(65, 65, GvVec2(NAN, INFINITY));
    EXPECT_TRUE(DrawDisparityVectors(output, ZkRectI{0, 0, 65, 65}, &broken, &broken, ViewRole::kRight, settings, points));
    EXPECT_EQ(points.rightToLeftEnds[0], GvVec2(32.0f, 32.0f));
}

TEST(Vectors, OverlappingShaftsNeverPushColoursOutOfRange)
{
    ZkTexture<ZkPixRGBAF> output = filled(120, 60, ZkPixRGBAF{{0.3f, 0.9f, 0.0f, 1.0f}});
    const ZkTexture<GvVec2> disparity = constantDisparity(120, 60, GvVec2(40.0f, 0.3f));
    VectorSettings settings;
    // A spacing of 2 under shafts 40 pixels long blends many arrows over one another, so a blend
    // factor outside 0 to 1 would soon push a channel out of range.
    settings.spacing = 2;
    settings.showBothDirections = true;
    settings.leftToRight = Colour{1.0f, 0.0f, 1.0f, 1.0f};
    settings.rightToLeft = Colour{0.0f, 0.0f, 1.0f, 1.0f};
    DisparityPoints points;
    DrawDisparityVectors(output, ZkRectI{0, 0, 120, 60}, &disparity, &disparity, ViewRole::kLeft, settings, points);
    for (int j = 0; j < 60; ++j)
        for (int i = 0; i < 120; ++i)
            for (int c = 0; c < 4; ++c) {
                const float v = (*output.texel(i, j))[c];
                ASSERT_TRUE(v >= 0.0f && v <= 1.0f) << i << "," << j << " channel " << c << " = " << v;
            }
}

// ---- Violations --------------------------------------------------------------------------------------

TEST(Violations, TintsOnlyBeyondTheLimits)
{
    // -20 and 40 are tinted while -19.2 and 38.4 are not yet. NaN is left alone, but the
    // infinities are tinted like any other value beyond a limit.
    const std::vector<float> parallax = {-20.0f, 40.0f, -19.2f, 38.4f, 0.0f, NAN, -INFINITY, INFINITY};
    const int n = int(parallax.size());
    ZkTexture<ZkPixRGBAF> output = filled(n, 1, ZkPixRGBAF{{0.2f, 0.4f, 0.6f, 0.8f}});
    ZkTexture<ZkPixF> p(n, 1);
    for (int i = 0; i < n; ++i)
        (*p.texel(i, 0))[0] = parallax[std::size_t(i)];
    DrawParallaxViolations(output, p, ViolationSettings{});
    // Half the source plus half of pure red or green, for instance 0.5 * 0.2 + 0.5 = 0.6; the
    // source's alpha of 0.8 is kept.
    const ZkPixRGBAF towardsRed{{0.6f, 0.2f, 0.3f, 0.8f}}, towardsGreen{{0.1f, 0.7f, 0.3f, 0.8f}},
        source{{0.2f, 0.4f, 0.6f, 0.8f}};
    const ZkPixRGBAF expected[] = {towardsRed, towardsGreen, source, source, source, source, towardsRed, towardsGreen};
    for (int i = 0; i < n; ++i)
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR((*output.texel(i, 0))[c], expected[i][c], 1e-6f) << "parallax " << parallax[std::size_t(i)];
}

TEST(Violations, AlphaZeroKeepsAndAlphaOnePaintsAndTheNegativeLimitWins)
{
    ZkTexture<ZkPixRGBAF> output = filled(2, 1, kGrey);
    ZkTexture<ZkPixF> p(2, 1);
    (*p.texel(0, 0))[0] = -30.0f;
    (*p.texel(1, 0))[0] = 50.0f;
    ViolationSettings s;
    // The alpha of the tint is the blend factor: 0 leaves the pixel exactly as it was, 1 replaces
    // its colour.
    s.negativeColour.a = 0.0f;
    s.positiveColour = Colour{0.1f, 0.2f, 0.3f, 1.0f};
    DrawParallaxViolations(output, p, s);
    EXPECT_EQ(*output.texel(0, 0), kGrey);
    EXPECT_EQ(*output.texel(1, 0), (ZkPixRGBAF{{0.1f, 0.2f, 0.3f, 1.0f}}));
    // With the limits crossed over, a parallax of 0 breaks both, and the negative colour takes
    // precedence.
    s.negativeLimitPx = 10.0f;
    s.positiveLimitPx = -10.0f;
    s.negativeColour = Colour{0.0f, 0.0f, 1.0f, 1.0f};
    (*p.texel(0, 0))[0] = 0.0f;
    DrawParallaxViolations(output, p, s);
    EXPECT_EQ(*output.texel(0, 0), kBlue) << "below the negative limit and above the positive one";
}

// ---- Histogram ---------------------------------------------------------------------------------------

// The label as the chart writes it: the glyphs' rows 4 to 13 doubled, white on opaque black, centred on
// px with its top row at py - 3.
void referenceLabel(std::vector<ZkPixRGBAF>& image, int width, int height, const std::string& text, float px, float py)
{
    const int n = int(text.size());
    // A character is 14 columns wide, its 7 doubled, so n * 7 is half the text's width. The 20
    // rows from py - 22 end at py - 3. A two-character label at 926 covers columns 912 to 939.
    const int left = int(px - float(n * 7)), bottom = int(py - 22.0f);
    for (int j = 0; j < 20; ++j)
        for (int i = 0; i < n * 14; ++i) {
            const int x = left + i, y = bottom + j;
            if (x < 0 || x >= width || y < 0 || y >= height)
                continue;
            // i / 14 picks the character, and the halved indices map two image columns or rows to
            // one of the glyph.
            const ZkGlyphI* glyph = nullptr;
            gZK_DEFAULT_FONT.getGlyph(text[std::size_t(i / 14)], glyph);
            const float v = float(glyph->value((i / 2) % 7, 4 + j / 2)) / 255.0f;
            image[std::size_t(y) * std::size_t(width) + std::size_t(x)] = ZkPixRGBAF{{v, v, v, 1.0f}};
        }
}

// Both corners are inclusive and nothing is clipped, so the rectangle has to lie inside the image.
void referenceRect(std::vector<ZkPixRGBAF>& image, int width, int x0, int y0, int x1, int y1, const ZkPixRGBAF& value)
{
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x)
            image[std::size_t(y) * std::size_t(width) + std::size_t(x)] = value;
}

// The chart of the defaults on a 1920 x 1080 output, drawn from the positions worked out by hand: limit
// zones over columns 101-497 and 1290-1819, the zero line at 761.54, ticks every 12 pixels of parallax.
TEST(ParallaxHistogram, DrawsTheWorkedExamplePixelForPixel)
{
    const int W = 1920, H = 1080;
    ZkTexture<ZkPixRGBAF> output = filled(W, H, kGrey);
    ZkTexture<ZkPixF> parallax = constantParallax(W, H, 0.0f); // one value: no bars
    // The default range is 124.8 pixels of parallax wide, starts at -48 and maps onto columns 100
    // to 1820. The limit of -19.2 thus falls at 100 + 28.8 / 124.8 * 1720 = 496.9.
    ASSERT_TRUE(DrawParallaxHistogram(output, parallax, HistogramSettings{}));

    // Starts as transparent black because the chart replaces the grey source instead of blending
    // with it.
    std::vector<ZkPixRGBAF> expected(std::size_t(W) * H, ZkPixRGBAF{});
    // The order matters from here on: what is painted later overwrites what is there, as the
    // horizontal axis does with the lowest rows of the zones.
    referenceRect(expected, W, 101, 101, 497, 979, ZkPixRGBAF{{0.5f, 0.0f, 0.0f, 0.25f}});
    referenceRect(expected, W, 1290, 101, 1819, 979, ZkPixRGBAF{{0.0f, 0.5f, 0.0f, 0.25f}});
    referenceRect(expected, W, 98, 98, 1820, 102, kBlue);
    referenceRect(expected, W, 759, 100, 763, 980, kBlue);
    referenceLabel(expected, W, H, "Parallax (pixels)", 1719.0f, 60.0f);
    // The share of the range left of zero is 48 / 124.8. The fraction is kept because the tick and
    // the label each truncate it after their own offset.
    const float zx = 100.0f + 48.0f / 124.8f * 1720.0f;
    referenceRect(expected, W, int(zx - 2.0f), 90, int(zx + 2.0f), 100, kBlue);
    referenceLabel(expected, W, H, "0", zx, 90.0f);
    const std::pair<int, const char*> ticks[] = {{926, "12"},  {1092, "24"}, {1257, "36"}, {1422, "48"}, {1587, "60"},
                                                 {1752, "72"}, {596, "-12"}, {431, "-24"}, {266, "-36"}};
    for (const auto& [column, label] : ticks) {
        referenceRect(expected, W, column - 2, 90, column + 2, 100, kBlue);
        referenceLabel(expected, W, H, label, float(column), 90.0f);
    }

    int wrong = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const ZkPixRGBAF& got = *output.texel(x, y);
            const ZkPixRGBAF& want = expected[std::size_t(y) * W + std::size_t(x)];
            // Each mismatch is counted but only the first five are reported, so one shifted
            // element does not flood the log.
            if (!(got == want) && ++wrong <= 5)
                ADD_FAILURE() << "pixel " << x << "," << y << ": " << got[0] << " " << got[1] << " " << got[2] << " "
                              << got[3] << ", expected " << want[0] << " " << want[1] << " " << want[2] << " " << want[3];
        }
    EXPECT_EQ(wrong, 0);
}

TEST(ParallaxHistogram, BelowOneHundredPixelsTheSourcePassesThrough)
{
    // One side below 100 is enough to refuse; the result is false and the image stays as it was.
    for (auto [w, h] : {std::pair{99, 200}, {200, 99}}) {
        ZkTexture<ZkPixRGBAF> output = filled(w, h, kGrey);
        ZkTexture<ZkPixF> parallax = constantParallax(w, h, 1.0f);
        EXPECT_FALSE(DrawParallaxHistogram(output, parallax, HistogramSettings{}));
        EXPECT_EQ(*output.texel(50, 50), kGrey);
    }
    // Exactly 100 is large enough. The margins agree with a quarter of the side capped at 100: 25
    // here, 100 and 75 at 400 x 300, and 100 at 1920 x 1080.
    ZkTexture<ZkPixRGBAF> output = filled(100, 100, kGrey);
    ZkTexture<ZkPixF> parallax = constantParallax(100, 100, 1.0f);
    EXPECT_TRUE(DrawParallaxHistogram(output, parallax, HistogramSettings{}));
    EXPECT_EQ(*output.texel(25, 25), kBlue) << "margins of 25 pixels: the axes cross at (25, 25)";
}

// A range of 0 takes the limits from the parallax itself, while 1 takes them from minPct and
// maxPct.
struct DegenerateCase {
    const char* name;
    int range;
    float minPct, maxPct;
    float parallax; // everywhere
};

class HistogramDegenerateTest : public testing::TestWithParam<DegenerateCase> {};

// Ranges that are empty, reversed past the largest float or not finite draw the axes and the title only.
TEST_P(HistogramDegenerateTest, DrawsTheAxesOnly)
{
    const DegenerateCase& c = GetParam();
    const int W = 400, H = 300;
    ZkTexture<ZkPixRGBAF> output = filled(W, H, kGrey);
    ZkTexture<ZkPixF> parallax = constantParallax(W, H, c.parallax);
    HistogramSettings s;
    s.range = c.range;
    s.minPct = c.minPct;
    s.maxPct = c.maxPct;
    ASSERT_TRUE(DrawParallaxHistogram(output, parallax, s));
    // mx = 100, my = 75: the horizontal axis on rows 73..77, the vertical one at mx.
    EXPECT_EQ(*output.texel(200, 75), kBlue);
    EXPECT_EQ(*output.texel(100, 150), kBlue);
    // Above and to the right of the axes the plot must be empty: no bars, limit zones or zero
    // line.
    for (int y = 80; y < H; ++y)
        for (int x = 104; x < W; ++x)
            ASSERT_EQ(*output.texel(x, y), ZkPixRGBAF{}) << x << "," << y;
    // Ticks hang from the horizontal axis, so any tick would cross row 72, just below the axis's
    // rows.
    for (int x = 104; x < W; ++x)
        ASSERT_EQ(*output.texel(x, 72), ZkPixRGBAF{}) << "no tick at column " << x;
}

INSTANTIATE_TEST_SUITE_P(Cases, HistogramDegenerateTest,
                         testing::Values(DegenerateCase{"automaticConstant", 0, 0, 0, 3.0f},
                                         DegenerateCase{"automaticAllNaN", 0, 0, 0, NAN},
                                         DegenerateCase{"automaticInfinite", 0, 0, 0, INFINITY},
                                         DegenerateCase{"equalPercentages", 1, 2.0f, 2.0f, 3.0f},
                                         DegenerateCase{"percentagesNotANumber", 1, NAN, 2.0f, 3.0f}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ParallaxHistogram, BarsRiseFromTheBottomOfThePlotInsideTheParallaxRange)
{
    const int W = 400, H = 300;
    ZkTexture<ZkPixRGBAF> output = filled(W, H, kGrey);
    ZkTexture<ZkPixF> parallax(W, H);
    // Spreads 1000 evenly spaced values over the image, so the columns across the plot have
    // something to count.
    for (int j = 0; j < H; ++j)
        for (int i = 0; i < W; ++i)
            (*parallax.texel(i, j))[0] = -10.0f + 39.0f * float((i * 7 + j * 13) % 1000) / 999.0f; // -10 .. 29
    HistogramSettings s;
    s.range = 0; // automatic: the plot spans the parallax exactly
    ASSERT_TRUE(DrawParallaxHistogram(output, parallax, s));
    const ZkPixRGBAF bar{{0.7f, 0.7f, 0.7f, 0.7f}};
    // Plot columns 101..299, rows 76..224 (the axis covers rows 73..77). Interior columns carry bars.
    int barColumns = 0;
    for (int x = 105; x < 295; ++x)
        barColumns += *output.texel(x, 80) == bar;
    EXPECT_GT(barColumns, 150);
    EXPECT_NE(*output.texel(101, 80), bar) << "the column of the minimum itself is not inside the range";
    // The plot ends at 300 - 75 = 225, so a bar seen in row 226 would have run out of it.
    for (int x = 0; x < W; ++x)
        ASSERT_NE(*output.texel(x, 226), bar);
}

} // namespace

#include <displays/zkParallaxLimits.h>

namespace {

TEST(ParallaxLimits, PercentRoundsToWholePixelsHalvesUp)
{
    struct Case {
        double width, percent, pixels;
    };
    // Halves go towards plus infinity: -2.5 becomes -2 and 2.5 becomes 3, where std::round would
    // give -3 for the first.
    for (const Case& c : {Case{1920.0, -1.0, -19.0}, Case{1920.0, 2.0, 38.0}, Case{100.0, -2.5, -2.0},
                          Case{100.0, 2.5, 3.0}, Case{1920.0, 0.0, 0.0}}) {
        double px = 99.0;
        ASSERT_TRUE(Zelkor::Viewer::PercentToPixels(c.width, c.percent, px));
        EXPECT_EQ(px, c.pixels) << c.width << " " << c.percent;
    }
    double pct = 0.0;
    // The way back is not rounded, so -1 percent does not survive the round trip: -19 / 1920 * 100
    // is about -0.9896.
    ASSERT_TRUE(Zelkor::Viewer::PixelsToPercent(1920.0, -19.0, pct));
    EXPECT_DOUBLE_EQ(pct, -0.98958333333333333);
}

TEST(ParallaxLimits, WithoutAUsableWidthNothingChanges)
{
    // The marker 7 must survive each refusal, so a caller can keep its old value when the result
    // is false.
    for (double width : {0.0, -5.0, double(NAN), double(INFINITY)}) {
        double value = 7.0;
        EXPECT_FALSE(Zelkor::Viewer::PercentToPixels(width, 1.0, value));
        EXPECT_FALSE(Zelkor::Viewer::PixelsToPercent(width, 1.0, value));
        EXPECT_EQ(value, 7.0);
    }
    double value = 7.0;
    EXPECT_FALSE(Zelkor::Viewer::PercentToPixels(1920.0, double(NAN), value));
    EXPECT_EQ(value, 7.0);
}

} // namespace
