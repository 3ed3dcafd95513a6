/*
 * Checks the pixel functors and the processor base that runs them. A functor computes one pixel;
 * ProcessWithFunctor, or a FunctorN object, walks the output and hands the functor the matching
 * input pixels, which come through the input's edge methods where the output is larger. The last
 * test leaves functors aside and looks at how a processor clamps, saves and restores its window
 * and how it turns down an empty output.
 */
#include "imaging/zkFunctors.h"

#include <base/zkException.h>
#include <base/zkExceptionTemplate.h>

#include "TestTextures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

using namespace Zelkor;

namespace {

using TestTextures::pix;

ZkTextureF filled(int width, int height, float value)
{
    ZkTextureF texture(width, height);
    Set(texture, pix(value));
    return texture;
}

class Functors : public ::testing::Test {
protected:
    // Runs before each test of the fixture, ahead of the one that catches an exception and
    // compares its text.
    void SetUp() override { Errors::Initialise(); }
};

} // namespace

TEST_F(Functors, InPlaceOnAWindowOnly)
{
    ZkTextureF texture = filled(8, 6, 0.25f);
    PixelFunctor::Invert invert;
    // The rectangle includes both corners, so columns 2 to 4 and rows 1 to 3 turn from 0.25 into 1
    // - 0.25 = 0.75.
    const ZkRectI rect{2, 1, 4, 3};
    Processor::ProcessWithFunctor(texture, invert, &rect);
    for (int j = 0; j < 6; ++j)
        for (int i = 0; i < 8; ++i) {
            const bool inside = i >= 2 && i <= 4 && j >= 1 && j <= 3;
            EXPECT_EQ((*texture.texel(i, j))[0], inside ? 0.75f : 0.25f) << i << ", " << j;
        }
}

TEST_F(Functors, EqualityMasksAndScaling)
{
    ZkTextureF mask(3, 1);
    *mask.texel(0, 0) = pix(0.0f);
    *mask.texel(1, 0) = pix(std::numeric_limits<float>::quiet_NaN());
    *mask.texel(2, 0) = pix(0.5f);
    // The mask is overwritten with 1 for a match and 0 otherwise. NaN equals nothing, so it must
    // come out as 0 and not stay NaN.
    PixelFunctor::IsEqualTo isZero{0.0f};
    Processor::ProcessWithFunctor(mask, isZero);
    EXPECT_EQ((*mask.texel(0, 0))[0], 1.0f);
    EXPECT_EQ((*mask.texel(1, 0))[0], 0.0f);
    EXPECT_EQ((*mask.texel(2, 0))[0], 0.0f);

    ZkTextureF values = filled(4, 4, 3.0f);
    PixelFunctor::SquareTexture square;
    Processor::ProcessWithFunctor(values, square);
    PixelFunctor::Scale half{0.5f};
    Processor::ProcessWithFunctor(values, half);
    // Both passes work in place and in this order: 3 * 3 = 9, then 9 * 0.5 = 4.5.
    EXPECT_EQ((*values.texel(3, 3))[0], 4.5f);
}

TEST_F(Functors, LuminanceAndChannelsReadTheInputThroughItsEdges)
{
    ZkTextureRGBAF colour(2, 2);
    Set(colour, ZkPixRGBAF{{1, 1, 1, 0.3f}});
    *colour.texel(1, 1) = ZkPixRGBAF{{1, 0, 0, 1}};
    colour.SetEdgeMethod(kZkEdgeClamp, kZkEdgeClamp);
    ZkTextureF luminance(4, 4);
    PixelFunctor::RGBToY toY;
    Processor::ProcessWithFunctor(colour, luminance, toY);
    // The three weights add up to 0.9999, not 1, and the alpha of 0.3 plays no part. Pure red
    // gives the red weight alone, 0.2989.
    EXPECT_FLOAT_EQ((*luminance.texel(0, 0))[0], 0.9999f);
    EXPECT_FLOAT_EQ((*luminance.texel(1, 1))[0], 0.2989f);
    EXPECT_FLOAT_EQ((*luminance.texel(3, 3))[0], 0.2989f); // clamped to the input's last pixel

    colour.SetEdgeMethod(kZkEdgeNone, kZkEdgeNone);
    colour.SetDefaultPixel(ZkPixRGBAF{{9, 8, 7, 6}});
    ZkTextureF green(3, 2);
    // The channel index counts from 0, so 1 picks the second value. Column 2 lies outside the 2
    // wide input, which gives the default pixel {9, 8, 7, 6} and hence 8.
    PixelFunctor::RawChannelExtractor second{1};
    Processor::ProcessWithFunctor(colour, green, second);
    EXPECT_EQ((*green.texel(0, 0))[0], 1.0f);
    EXPECT_EQ((*green.texel(1, 1))[0], 0.0f);
    EXPECT_EQ((*green.texel(2, 0))[0], 8.0f); // the input's default pixel
}

TEST_F(Functors, MasksSubtractionAndMixes)
{
    ZkTextureF mask(2, 2);
    Set(mask, pix(0.5f));
    ZkTextureVec2 field(3, 3);
    Set(field, GvVec2(2, 4));
    // The second texture is both input and output: (2, 4) times the mask's 0.5 is (1, 2).
    PixelFunctor::MultiplyByMask multiply;
    Processor::ProcessWithFunctor(mask, field, multiply);
    EXPECT_EQ(*field.texel(1, 1), GvVec2(1, 2));
    EXPECT_EQ(*field.texel(2, 2), GvVec2(0, 0)); // outside the mask: its default pixel 0

    ZkTextureF a = filled(2, 2, 5.0f), b = filled(2, 2, 3.0f), difference(2, 2);
    PixelFunctor::Subtract subtract;
    Processor::ProcessWithFunctor(a, b, difference, subtract);
    EXPECT_EQ((*difference.texel(1, 0))[0], 2.0f);

    ZkTextureRGBAF red(1, 1), blue(1, 1), keyed(1, 1);
    Set(red, ZkPixRGBAF{{1, 0, 0, 1}});
    Set(blue, ZkPixRGBAF{{0, 0, 1, 1}});
    ZkTextureF key = filled(1, 1, 0.25f);
    PixelFunctor::KeyMix keyMix;
    Processor::Functor4<ZkPixRGBAF, ZkPixRGBAF, ZkPixF, ZkPixRGBAF, PixelFunctor::KeyMix> processor(&keyMix);
    processor.process(red, blue, key, keyed);
    // The key weighs the first image and its complement the second: red 1 * 0.25, blue 1 * 0.75,
    // alpha 0.25 + 0.75 = 1.
    EXPECT_EQ(*keyed.texel(0, 0), (ZkPixRGBAF{{0.25f, 0, 0.75f, 1}}));
}

TEST_F(Functors, SingleThreadedRunsOnTheCallingThread)
{
    struct Where {
        // The call operator is const, so the thread's id leaves through a pointer rather than a
        // member.
        std::thread::id* seen;
        void operator()(ZkPixF& p) const
        {
            *seen = std::this_thread::get_id();
            p[0] = 1.0f;
        }
    };
    std::thread::id seen;
    Where where{&seen};
    ZkTextureF texture(64, 64);
    // The null rectangle sets no window, and the final false keeps the work on the caller's
    // thread.
    Processor::ProcessWithFunctor(texture, where, nullptr, false);
    EXPECT_EQ(seen, std::this_thread::get_id());
}

TEST_F(Functors, ProcessorsRefuseEmptyOutputsAndClampWindows)
{
    // sample may run on several threads, each with a share of the rows. The rows are therefore
    // summed in an atomic, while the columns are simply stored, as the shares have the same width.
    // Both ranges exclude their end, so the difference is the count.
    struct Count : ZkImgProc1<ZkTextureF> {
        void preSample() override { ++hooks; }
        void sample() override
        {
            int y0, y1, x0, x1;
            getYRange(y0, y1);
            getXRange(x0, x1);
            rows += y1 - y0;
            columns = x1 - x0;
        }
        std::atomic<int> rows{0};
        std::atomic<int> columns{0};
        int hooks = 0;
    };
    Count count;
    ZkTextureF empty(0, 4);
    try {
        count.process(empty);
        FAIL() << "an empty texture processed";
    } catch (Exceptions::BadValue& failure) {
        EXPECT_EQ(failure.getErrorString().getMessage(), "'Empty image set to process over!' is a bad value.");
    }
    // The refusal has to come before the hooks run.
    EXPECT_EQ(count.hooks, 0);

    ZkTextureF texture;
    texture.NewImage(10, 20, 20, 30);
    // The texture covers 10..20 by 20..30 with its ends excluded. The larger window is cut to that
    // and written back to the processor, where getWindow reports it with inclusive corners, 10,
    // 20, 19, 29.
    count.setWindow(0, 0, 100, 100);
    count.process(texture);
    EXPECT_EQ(count.rows.load(), 10);
    EXPECT_EQ(count.columns, 10);
    int x0, y0, x1, y1;
    count.getWindow(x0, y0, x1, y1);
    EXPECT_EQ(std::tie(x0, y0, x1, y1), std::make_tuple(10, 20, 19, 29));

    Count right;
    right.setWindow(50, 22, 60, 24); // wholly right of the texture: its last column
    right.process(texture);
    EXPECT_EQ(right.columns, 1);
    Count left;
    left.setWindow(0, 22, 5, 24); // wholly left: nothing
    left.process(texture);
    EXPECT_EQ(left.columns, 0);

    // The stack holds ten windows. A further push or pop returns false and changes nothing, and
    // the pops bring back the window that was set before the pushes.
    ZkIPWindowStack stack(count);
    for (int i = 0; i < 10; ++i)
        EXPECT_TRUE(stack.pushWindow());
    EXPECT_FALSE(stack.pushWindow());
    count.setWindow(0, 0, 1, 1);
    for (int i = 0; i < 10; ++i)
        EXPECT_TRUE(stack.popWindow());
    EXPECT_FALSE(stack.popWindow());
    count.getWindow(x0, y0, x1, y1);
    EXPECT_EQ(std::tie(x0, y0, x1, y1), std::make_tuple(10, 20, 19, 29));

    Count bordered;
    // A border of 2 moves the first corner from 10 to 8 and the second from 19 to 22.
    bordered.setBorderedWindow(10, 10, 19, 19, 2, 2);
    bordered.getWindow(x0, y0, x1, y1);
    EXPECT_EQ(std::tie(x0, y0, x1, y1), std::make_tuple(8, 8, 22, 22));
}
