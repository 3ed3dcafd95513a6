#include "imaging/zkImgFiller.h"

#include <gtest/gtest.h>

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
        EXPECT_EQ(std::make_tuple(x0, y0, x1, y1), std::make_tuple(0, 0, 9, 7));
    }
}

TEST(Filler, AStoppedRecordStopsKeepMode)
{
    ZkTextureF texture = filled(6, 6, 1.0f);
    ZkInterruptor stopped;
    stopped.stopped = 1;
    ZkImgFiller<ZkPixF> filler;
    filler.interruptor = &stopped;
    filler.fillZero = true;
    filler.keepWindow = true;
    filler.keptWindow = {2, 2, 4, 4};
    filler.process(texture);
    EXPECT_EQ(count(texture, 1.0f), 36);
}
