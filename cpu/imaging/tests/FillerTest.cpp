/*
 * Checks which pixels the filler and the constant pass write and which they leave alone. The tests
 * run a processor in place over a small texture, then count pixels or compare them one by one, so
 * that a pixel too many shows as well as one too few. Fill value, window, kept window and field
 * mode are set on the processor before process is called.
 */
#include "imaging/zkImgFiller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using Zelkor::ZkPixF;

namespace {

ZkTextureF filled(int width, int height, float value)
{
    ZkTextureF texture(width, height);
    for (int j = 0; j < height; ++j)
        for (int i = 0; i < width; ++i)
            *texture.texel(i, j) = ZkPixF{{value}};
    return texture;
}

int count(const ZkTextureF& t, float value)
{
    int n = 0;
    for (int j = 0; j < t.height(); ++j)
        for (int i = 0; i < t.width(); ++i)
            n += (*t.texel(i, j))[0] == value;
    return n;
}

} // namespace

TEST(Filler, WholeTexturesAndWindows)
{
    ZkTextureF texture = filled(10, 8, 1.0f);
    ZkImgFiller<ZkPixF> zero;
    zero.fillZero = true;
    zero.process(texture);
    EXPECT_EQ(count(texture, 0.0f), 80);

    ZkImgFiller<ZkPixF> constant;
    constant.fillValue = ZkPixF{{3.0f}};
    // Both corners belong to the window: columns 2 to 4 and rows 2 to 3 give 3 * 2 = 6 pixels.
    constant.setWindow(2, 2, 4, 3);
    constant.process(texture);
    EXPECT_EQ(count(texture, 3.0f), 6);
}

TEST(Filler, KeepModeFillsAroundTheKeptWindow)
{
    struct Case {
        ZkImgProc::Window kept;
        int filled;
    };
    // The kept window excludes its second corner, unlike setWindow: 3..6 by 2..5 keeps 3 * 3 = 9
    // pixels. Parts outside the texture count for nothing, so -5..50 by 2..5 keeps 10 * 3 = 30.
    for (const Case& c : {Case{{3, 2, 6, 5}, 80 - 9}, Case{{-5, 2, 50, 5}, 80 - 30}, Case{{0, 0, 10, 8}, 0},
                          Case{{3, -4, 6, 20}, 80 - 24}}) {
        ZkTextureF texture = filled(10, 8, 1.0f);
        ZkImgFiller<ZkPixF> filler;
        filler.fillValue = ZkPixF{{7.0f}};
        filler.keepWindow = true;
        filler.keptWindow = c.kept;
        filler.process(texture);
        EXPECT_EQ(count(texture, 7.0f), c.filled) << c.kept.x0 << ", " << c.kept.y0;
        EXPECT_EQ(count(texture, 1.0f), 80 - c.filled);
        int x0, y0, x1, y1;
        filler.getWindow(x0, y0, x1, y1);
        // Filling around the kept part must leave the processor's own window at the whole texture,
        // with inclusive corners.
        EXPECT_EQ(std::make_tuple(x0, y0, x1, y1), std::make_tuple(0, 0, 9, 7));
    }
}

TEST(Filler, AStoppedRecordStopsKeepMode)
{
    ZkTextureF texture = filled(6, 6, 1.0f);
    ZkInterruptor stopped;
    // Set before process, so not one of the 36 pixels may change.
    stopped.stopped = 1;
    ZkImgFiller<ZkPixF> filler;
    filler.interruptor = &stopped;
    filler.fillZero = true;
    filler.keepWindow = true;
    filler.keptWindow = {2, 2, 4, 4};
    filler.process(texture);
    EXPECT_EQ(count(texture, 1.0f), 36);
}

TEST(Filler, FieldModesPickTheRows)
{
    struct Case {
        ZkFieldEnum field;
        int top;                  // the window's first row
        std::vector<int> rows;    // the rows filled
    };
    // Parity goes by the texture's row number, not by the distance from the window's top: even
    // rows from 1 start at 2, odd rows from 2 start at 3.
    const Case cases[] = {
        {kZkFieldAll, 1, {1, 2, 3, 4, 5}},
        {kZkFieldEven, 1, {2, 4}},
        {kZkFieldEven, 2, {2, 4}},
        {kZkFieldOdd, 1, {1, 3, 5}},
        {kZkFieldOdd, 2, {3, 5}},
    };
    for (const Case& c : cases) {
        ZkTextureF texture = filled(4, 6, 1.0f);
        ZkImgFiller<ZkPixF> filler;
        filler.fillValue = ZkPixF{{5.0f}};
        filler.fieldMode = c.field;
        filler.setWindow(1, c.top, 2, 5);
        filler.process(texture);
        for (int y = 0; y < 6; ++y) {
            const bool expected = std::find(c.rows.begin(), c.rows.end(), y) != c.rows.end();
            for (int x = 0; x < 4; ++x)
                EXPECT_EQ((*texture.texel(x, y))[0], expected && x >= 1 && x <= 2 ? 5.0f : 1.0f)
                    << "field " << c.field << " from " << c.top << " at " << x << ", " << y;
        }
    }
}

TEST(Filler, FourChannelTextures)
{
    using Zelkor::ZkPixRGBAF;
    const ZkPixRGBAF colour{{0.1f, 0.2f, 0.3f, 1.0f}};
    ZkTextureRGBAF texture(7, 5);
    texture.PlaceAt(-3, 10);
    ZkImgFiller<ZkPixRGBAF> paint;
    paint.fillValue = colour;
    paint.process(texture);
    ZkImgFiller<ZkPixRGBAF> clear;
    clear.fillZero = true;
    clear.keepWindow = true;
    // The kept window is in placed coordinates while texel counts from 0: with the corner at (-3,
    // 10), columns -2..2 become 1..5 and rows 11..13 become 1..3, which keeps 4 * 2 = 8 pixels.
    clear.keptWindow = {-2, 11, 2, 13};
    clear.process(texture);
    int kept = 0;
    for (int j = 0; j < 5; ++j)
        for (int i = 0; i < 7; ++i) {
            const bool inside = i >= 1 && i < 5 && j >= 1 && j < 3;
            kept += inside;
            EXPECT_EQ(*texture.texel(i, j), inside ? colour : ZkPixRGBAF{}) << i << ", " << j;
        }
    EXPECT_EQ(kept, 8);

    ZkPixRGBAF span[3];
    EXPECT_EQ(paint.fillSpan(span, 3), span);
    EXPECT_EQ(span[2], colour);
    paint.fillSpan(span, -1); // nothing
    EXPECT_EQ(span[0], colour);
}

namespace {

// A processor whose rows are filled by the constant pass, the way derived processors use it.
class ConstRows : public ZkImgProc1<ZkTextureF> {
public:
    void sample() override { pass.sampleConst(*texture<0>(), *this); }
    ZkConstPass<ZkPixF> pass;
};

} // namespace

TEST(Filler, ConstantPassFillsTheProcessorsRows)
{
    ZkTextureF texture = filled(8, 40, 1.0f);
    ConstRows constant;
    constant.pass.fillValue = ZkPixF{{4.0f}};
    constant.setWindow(2, 3, 6, 36);
    constant.process(texture);
    EXPECT_EQ(count(texture, 4.0f), 5 * 34);

    ConstRows zero;
    zero.pass.fillZero = true;
    // fillZero wins over fillValue, so the 9 is ignored.
    zero.pass.fillValue = ZkPixF{{9.0f}};
    zero.fieldMode = kZkFieldOdd;
    zero.process(texture);
    // No window was set, so the full width is filled on the 20 odd rows of 40. Even rows keep what
    // they held: 1 above the first window, 4 inside it.
    EXPECT_EQ(count(texture, 0.0f), 8 * 20);
    EXPECT_EQ((*texture.texel(0, 2))[0], 1.0f);
    EXPECT_EQ((*texture.texel(3, 4))[0], 4.0f);
}
