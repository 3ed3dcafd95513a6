/*
 * Checks the default font's glyphs of 7 x 14 pixels value by value, then the text renderer and
 * DrawLabel pixel by pixel. The rendering tests fill a texture with a marker colour, draw over it
 * and compare the result with pixels worked out from the same font, so they test placement and
 * blending while the font tests cover the shapes. A marker that survives shows where nothing was
 * drawn. Rows count upwards: row 13 is the top of a glyph and row 0 its bottom.
 */
#include <displays/zkViewerDisplays.h>
#include <text/zkTextRenderProc.h>

#include <gtest/gtest.h>

#include <cmath>

#include <string>

using Zelkor::ZkPixF;
using Zelkor::ZkPixRGBAF;

namespace {

// The code must lie in 32 to 127, the range the font hands out, because the glyph is dereferenced
// after the check.
const ZkGlyphI& glyphOf(int code)
{
    const ZkGlyphI* glyph = nullptr;
    EXPECT_TRUE(gZK_DEFAULT_FONT.getGlyph(code, glyph)) << code;
    return *glyph;
}

TEST(AsciiFont, HandsOutTheCodesFrom32To127)
{
    const ZkGlyphI* glyph = nullptr;
    // -56 is what character 200 becomes in a signed 8-bit char (200 - 256), so such text must be
    // refused rather than used as an index.
    for (int code : {31, 128, -56, 0, 1000})
        EXPECT_FALSE(gZK_DEFAULT_FONT.getGlyph(code, glyph)) << code;
    // A refused code leaves the caller's pointer as it was.
    EXPECT_EQ(glyph, nullptr);
    const ZkGlyphI& del = glyphOf(127);
    EXPECT_EQ(del.width(), 7);
    EXPECT_EQ(del.height(), 14);
    // Code 127 has a size but no pixel data; value still has to answer 0 for it, as it does for
    // the space.
    EXPECT_EQ(del.data(), nullptr);
    const ZkGlyphI& space = glyphOf(32);
    for (int y = 0; y < 14; ++y)
        for (int x = 0; x < 7; ++x) {
            EXPECT_EQ(space.value(x, y), 0);
            EXPECT_EQ(del.value(x, y), 0);
        }
}

TEST(AsciiFont, TIsDrawnExactlyAsDesigned)
{
    // Listed from the bottom row up, so the crossbar of the T comes near the end and its foot
    // stands on row 4.
    const int rows[14][7] = {{0, 0, 0, 0, 0, 0, 0},           {0, 0, 0, 0, 0, 0, 0},
                             {0, 0, 0, 0, 0, 0, 0},           {0, 0, 0, 0, 0, 0, 0},
                             {0, 50, 107, 109, 106, 36, 0},   {0, 136, 242, 253, 240, 105, 0},
                             {0, 0, 52, 222, 26, 0, 0},       {0, 0, 52, 222, 26, 0, 0},
                             {39, 55, 52, 222, 26, 69, 25},   {127, 173, 52, 222, 26, 203, 93},
                             {127, 218, 164, 240, 153, 233, 104}, {104, 210, 210, 210, 210, 210, 99},
                             {0, 0, 0, 0, 0, 0, 0},           {0, 0, 0, 0, 0, 0, 0}};
    const ZkGlyphI& t = glyphOf('T');
    for (int y = 0; y < 14; ++y)
        for (int x = 0; x < 7; ++x)
            EXPECT_EQ(t.value(x, y), rows[y][x]) << x << "," << y;
    // The data runs row by row with 7 values each: index 3 + 7 * 11 = 80 is column 3 of row 11.
    EXPECT_EQ(t.data()[3 + 7 * 11], 210);
    const ZkGlyphI& dot = glyphOf('.');
    const int dots[3][7] = {{0, 0, 2, 107, 84, 1, 0}, {0, 0, 15, 209, 172, 5, 0}, {0, 0, 0, 8, 3, 0, 0}};
    for (int y = 0; y < 14; ++y)
        for (int x = 0; x < 7; ++x)
            EXPECT_EQ(dot.value(x, y), y >= 4 && y <= 6 ? dots[y - 4][x] : 0) << x << "," << y;
}

TEST(AsciiFont, EveryGlyphStaysInItsCellAndOnTheBaseline)
{
    // Leaves out 32 and 127, the two empty glyphs, which would fail the ink check.
    for (int code = 33; code < 127; ++code) {
        const ZkGlyphI& g = glyphOf(code);
        int ink = 0;
        for (int y = 0; y < 14; ++y)
            for (int x = 0; x < 7; ++x)
                ink += g.value(x, y);
        EXPECT_GT(ink, 0) << char(code);
        // One step outside the cell on each side reads as 0 instead of reaching into a
        // neighbouring row or glyph.
        for (auto [x, y] : {std::pair{7, 0}, {0, 14}, {-1, 3}, {3, -1}})
            EXPECT_EQ(g.value(x, y), 0);
        for (int x = 0; x < 7; ++x) {
            // Top and bottom rows may hold faint edge pixels, but none at half strength or more.
            EXPECT_LT(g.value(x, 13), 128) << char(code);
            EXPECT_LT(g.value(x, 0), 128) << char(code);
        }
    }
    // Capitals and digits stand on row 4: nothing below it.
    for (const char* c = "ABEHIKLMNTXZ0123456789"; *c; ++c)
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 7; ++x)
                EXPECT_LT(glyphOf(*c).value(x, y), 40) << *c << " row " << y;
}

// The RGBA texture of the given size and placement, filled with a marker colour.
ZkTexture<ZkPixRGBAF> canvas(int w, int h, int x0 = 0, int y0 = 0)
{
    ZkTexture<ZkPixRGBAF> t(w, h);
    // Moves the texture's window without changing its indices: texel(0, 0) is then the pixel at
    // (x0, y0).
    t.PlaceAt(x0, y0);
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i)
            *t.texel(i, j) = ZkPixRGBAF{{0.25f, 0.5f, 0.75f, 0.5f}};
    return t;
}

ZkPixRGBAF glyphPixel(int code, int x, int y, const float rgb[3])
{
    // The glyph value scales the colour but not the alpha, so an empty pixel of a cell is opaque
    // black. A value of 210 in white gives about 0.8235 per colour channel.
    const float v = float(glyphOf(code).value(x, y)) / 255.0f;
    return ZkPixRGBAF{{rgb[0] * v, rgb[1] * v, rgb[2] * v, 1.0f}};
}

const float kWhite[3] = {1.0f, 1.0f, 1.0f};

TEST(TextRender, OnBlackPlacesTheFirstLineBelowThePenFromTheTopOfTheWindow)
{
    // Window rows 10 to 29: the 28-row image sits at -8, so rows 10..19 get glyph rows 4..13.
    ZkTexture<ZkPixRGBAF> target = canvas(30, 20, 0, 10);
    ZkTextRenderProc text(&gZK_DEFAULT_FONT, "T");
    text.process(&target);
    // The line fills the top 14 of the image's 28 rows, 6 to 19. Rows 6 to 9 fall below the
    // window, so the lowest four glyph rows are cut off.
    for (int row = 10; row <= 19; ++row)
        for (int x = 0; x < 7; ++x)
            EXPECT_EQ(*target.texel(x, row - 10), glyphPixel('T', x, row - 6, kWhite)) << x << "," << row;
    // Row 20 is cleared to transparent black, while the rows above it keep the marker.
    EXPECT_EQ(*target.texel(3, 10), (ZkPixRGBAF{{0, 0, 0, 0}})) << "row 20 lies beyond the image";
    for (int row = 21; row <= 29; ++row)
        EXPECT_EQ((*target.texel(3, row - 10))[0], 0.25f) << row;
    // One glyph moves the pen on by its width of 7.
    EXPECT_EQ(text.penX, 7);
}

struct LayoutCase {
    const char* name;
    const char* text;
    int width;
    std::string expected; // the character drawn in each 7-pixel column, '_' for an empty cell
    const char* colours;  // per column: w white, r red
};

class TextLayoutTest : public testing::TestWithParam<LayoutCase> {};

TEST_P(TextLayoutTest, DrawsEachCharacterInItsColumn)
{
    const LayoutCase& c = GetParam();
    ZkTexture<ZkPixRGBAF> target = canvas(c.width, 20);
    ZkTextRenderProc text(&gZK_DEFAULT_FONT, c.text);
    text.process(&target);
    const float red[3] = {1.0f, 0.0f, 0.0f};
    for (std::size_t col = 0; col < c.expected.size(); ++col) {
        // An underscore is compared as a space, so an empty cell must be opaque black and not the
        // marker.
        const int code = c.expected[col] == '_' ? ' ' : c.expected[col];
        const float* rgb = c.colours[col] == 'r' ? red : kWhite;
        // Output row 6 + r shows glyph row r (a window of 20 rows from row 0).
        for (int r = 0; r < 14; ++r)
            for (int x = 0; x < 7; ++x)
                ASSERT_EQ(*target.texel(int(col) * 7 + x, 6 + r), glyphPixel(code, x, r, rgb))
                    << "column " << col << " pixel " << x << "," << r;
    }
}

// A width of 35 holds five cells. Four letters fit, but five fill it completely and lose the last
// three to dots. In the unknown selector case the character after Q is consumed whatever it is, so
// z lands in column 0. The name of each case becomes part of its test name, which gtest limits to
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, TextLayoutTest,
    testing::Values(LayoutCase{"fits", "ABCD", 35, "ABCD", "wwww"},
                    LayoutCase{"exactlyFullEndsInDots", "ABCDE", 35, "AB...", "wwwww"},
                    LayoutCase{"tabIsFiveColumns", "ab\tc", 70, "ab_____c", "wwwwwwww"},
                    LayoutCase{"colourCodes", "#ZC(R)x#ZC()y", 70, "xy", "rw"},
                    LayoutCase{"unknownSelectorIsWhite", "#ZC(Q-z", 70, "z", "w"},
                    LayoutCase{"codeCutShortEndsTheText", "ab#ZC(R", 70, "ab__", "wwww"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TextRender, WrappingStartsTheWordThatDoesNotFitOnTheNextLine)
{
    ZkTexture<ZkPixRGBAF> target = canvas(35, 40);
    ZkTextRenderProc text(&gZK_DEFAULT_FONT, "AB CDE");
    // Five cells per line leave no room for the six characters of the text, so CDE moves down as a
    // whole.
    text.wrap = 1;
    text.process(&target);
    // Two lines measured, a 42-row image under a 40-row window: the first line on rows 26 to 39.
    for (int x = 0; x < 7; ++x)
        for (int r = 0; r < 14; ++r) {
            // The image is 42 rows high and ends at the window's top, so it spans -2 to 39: the
            // first line starts at row 26 and the second 14 rows lower, at 12.
            ASSERT_EQ(*target.texel(x, 26 + r), glyphPixel('A', x, r, kWhite));
            ASSERT_EQ(*target.texel(x, 12 + r), glyphPixel('C', x, r, kWhite));
            ASSERT_EQ(*target.texel(14 + x, 12 + r), glyphPixel('E', x, r, kWhite));
        }
}

TEST(TextRender, OnInputAndNegateChangeOnlyWhereTheTextIsNotBlack)
{
    // Equal to the marker colour of canvas, the input the text is blended with.
    const ZkPixRGBAF o{{0.25f, 0.5f, 0.75f, 0.5f}};
    for (bool negate : {false, true}) {
        ZkTexture<ZkPixRGBAF> target = canvas(35, 20);
        ZkTextRenderProc text(&gZK_DEFAULT_FONT, "T");
        text.onBlack = 0;
        text.negate = negate;
        text.process(&target);
        // Glyph row r lies on output row 6 + r; (3, 11) of 'T' is 210, (0, 7) is 0.
        const float v = 210.0f / 255.0f;
        const ZkPixRGBAF s{{v, v, v, 1.0f}};
        const ZkPixRGBAF& got = *target.texel(3, 17);
        for (int c = 0; c < 4; ++c) {
            // With s = 0.8235 and o = 0.25 the plain blend gives about 0.6618 and negate about
            // 0.5735. In alpha, s = 1 and o = 0.5 give 0.5 either way.
            const float want = negate ? std::fabs(o[c] - s[c]) : s[c] + o[c] - 2.0f * s[c] * o[c];
            EXPECT_NEAR(got[c], want, 1e-6f) << (negate ? "negate" : "on input") << " channel " << c;
        }
        EXPECT_EQ(*target.texel(0, 13), o) << "an empty pixel of the cell";
        EXPECT_EQ(*target.texel(20, 17), o) << "beyond the text";
    }
}

TEST(TextRender, NothingToDrawLeavesTheTargetUnchanged)
{
    // The empty text has no glyphs, and a 6-pixel width cannot hold one 7-pixel cell. Neither case
    // may even paint the black background.
    for (const char* s : {"", "abc"}) {
        ZkTexture<ZkPixRGBAF> target = canvas(6, 20);
        ZkTextRenderProc text(&gZK_DEFAULT_FONT, s);
        text.process(&target);
        for (int j = 0; j < 20; ++j)
            for (int i = 0; i < 6; ++i)
                ASSERT_EQ((*target.texel(i, j))[0], 0.25f) << s;
    }
}

TEST(DrawLabel, WritesTheTextDoubledCentredOnTheGivenPoint)
{
    ZkTexture<ZkPixRGBAF> target = canvas(100, 100);
    Zelkor::Viewer::DrawLabel("0", 50.0f, 60.0f, target);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x) {
            // The strip is 14 columns wide, a doubled glyph placed around x = 50, and 20 rows
            // high, ending below y = 60. That height shows ten glyph rows, 4 to 13, so the empty
            // rows under the baseline are left out.
            const bool inStrip = x >= 43 && x <= 56 && y >= 38 && y <= 57;
            if (!inStrip) {
                ASSERT_EQ((*target.texel(x, y))[0], 0.25f) << x << "," << y;
                continue;
            }
            // Each glyph pixel covers 2 x 2 target pixels: rows 38 and 39 show glyph row 4, and
            // rows 56 and 57 show row 13.
            const int gx = (x - 43) / 2, gy = 4 + (y - 38) / 2;
            ASSERT_EQ(*target.texel(x, y), glyphPixel('0', gx, gy, kWhite)) << x << "," << y;
        }
}

} // namespace
