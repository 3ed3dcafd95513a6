/*
 * Checks the gradient sampler and the image resizer against values worked out by hand or read from
 * the input through its edge methods. Gradients are plain differences of the two neighbours on
 * each axis, and the sampler also keeps the largest size seen per axis. The resizer maps the
 * centre of an output pixel back to the input by dividing by the scale, then reads there by the
 * chosen mode. The later tests place the textures off the origin, so that a mix-up of placed and
 * storage coordinates shows.
 */
#include "imaging/zkGradient.h"

#include <base/zkThread.h>

#include "TestTextures.h"

#include <gtest/gtest.h>

#include <cmath>

using TestTextures::image;

TEST(Gradient, RampsConstantsAndFlags)
{
    ZkTextureF ramp = image(6, 4, [](int x, int) { return float(x); }, kZkEdgeClamp);
    ZkTextureVec2 out(6, 4);
    TrivialGradientSampler gradient;
    gradient.process(&ramp, &out);
    // The difference is not halved: at column 2 it is 3 - 1 = 2. At the borders clamping repeats
    // the pixel itself, so column 0 gives 1 - 0 = 1 and column 5 gives 5 - 4 = 1.
    EXPECT_EQ(*out.texel(2, 1), GvVec2(2, 0));
    EXPECT_EQ(*out.texel(0, 1), GvVec2(1, 0));
    EXPECT_EQ(*out.texel(5, 3), GvVec2(1, 0));
    EXPECT_EQ(gradient.maxGradientX, 2.0f);
    EXPECT_EQ(gradient.maxGradientY, 0.0f);

    // kZkEdgeNone is left out because its default pixel would make a step at the border of a flat
    // image.
    for (ZkTexEdgeEnum edge : {kZkEdgeClamp, kZkEdgeMirror, kZkEdgeWrap}) {
        ZkTextureF flat = image(5, 5, [](int, int) { return 3.0f; }, edge);
        ZkTextureVec2 zero(5, 5);
        TrivialGradientSampler constant;
        constant.process(&flat, &zero);
        EXPECT_EQ(*zero.texel(0, 4), GvVec2(0, 0));
        EXPECT_EQ(constant.maxGradientX, 0.0f);
    }

    // Neighbours differ by 2 * 0.00025 = 0.0005, which the sampler's default flags turn into a
    // zero gradient. The maximum is taken before that and still reports 0.0005.
    ZkTextureF tiny = image(4, 4, [](int x, int) { return 0.00025f * float(x); }, kZkEdgeClamp);
    TrivialGradientSampler suppressing;
    suppressing.process(&tiny, &out);
    EXPECT_EQ(*out.texel(1, 1), GvVec2(0, 0));
    EXPECT_FLOAT_EQ(suppressing.maxGradientX, 0.0005f);

    TrivialGradientSampler turned;
    // This replaces the default flags. The gradient (2, 0) is brought to length 1 and turned by a
    // quarter, to (0, -1); the tolerance is there because the float angle is not exactly a quarter
    // turn.
    turned.flags = TrivialGradientSampler::kNormalise;
    turned.angle = float(M_PI / 2);
    turned.process(&ramp, &out);
    EXPECT_NEAR(out.texel(2, 2)->x, 0.0f, 1e-6f);
    EXPECT_NEAR(out.texel(2, 2)->y, -1.0f, 1e-6f);
}

TEST(Resizer, NearestAndBilinear)
{
    // The value spells out its place, so 12 can only be column 2, row 1.
    ZkTextureF in = image(4, 4, [](int x, int y) { return float(x + 10 * y); }, kZkEdgeClamp);
    ZkTextureF twice(8, 8);
    ZkImageResizerProc<Zelkor::ZkPixF> up;
    up.scaleX = up.scaleY = 2.0f;
    up.process(in, twice);
    // Output column 5 reads at 5.5 / 2 = 2.75 and row 3 at 3.5 / 2 = 1.75, which floor to (2, 1).
    // Pixel (4, 2) reads at (2.25, 1.25) and lands on the same input pixel.
    EXPECT_EQ((*twice.texel(5, 3))[0], (*in.texel(2, 1))[0]);
    EXPECT_EQ((*twice.texel(4, 2))[0], (*in.texel(2, 1))[0]);

    ZkTextureF half(2, 2);
    ZkImageResizerProc<Zelkor::ZkPixF> down;
    down.scaleX = down.scaleY = 0.5f;
    down.process(in, half);
    // Going down, 1.5 / 0.5 = 3 and 0.5 / 0.5 = 1.
    EXPECT_EQ((*half.texel(1, 0))[0], (*in.texel(3, 1))[0]);

    ZkTextureF same(4, 4);
    // With scale and mode left at their defaults the resizer copies.
    ZkImageResizerProc<Zelkor::ZkPixF> copy;
    copy.process(in, same);
    EXPECT_EQ((*same.texel(3, 2))[0], (*in.texel(3, 2))[0]);

    ZkImageResizerProc<Zelkor::ZkPixF> bilinear;
    bilinear.scaleX = bilinear.scaleY = 0.5f;
    bilinear.mode = 1;
    bilinear.process(in, half);
    // The read is at (1, 1), the corner where four pixels meet, so each weighs a quarter and the
    // result is 22 / 4 = 5.5.
    EXPECT_FLOAT_EQ((*half.texel(0, 0))[0], (0 + 1 + 10 + 11) / 4.0f);
}

TEST(Resizer, EveryModeReadsWhereTheTextureSamplesAcrossEdges)
{
    // Output pixel (i, j) reads the input at (offset + (i + 0.5) / scale); check each against the
    // texture's own point, bilinear and filtered reads, with the input placed off the origin.
    struct Case {
        int mode;
        float scaleX, scaleY;
        int width, height; // of the output, which may reach past the input on every side
    };
    const Case cases[] = {
        {0, 2.0f, 2.0f, 14, 12}, {0, 0.5f, 0.75f, 5, 6}, {0, 1.3f, 0.6f, 11, 4},
        {1, 2.0f, 2.0f, 14, 12}, {1, 0.5f, 0.5f, 5, 4},  {1, 1.3f, 0.6f, 11, 4}, {4, 1.7f, 0.9f, 9, 8},
    };
    // One package serves all the cases. It is sized by the processor count because rows may be
    // filtered on several threads, each needing its own kernels.
    ZkKernelPackageSinc lanczos(Zelkor::Thread::GetAvailableProcs());
    for (ZkTexEdgeEnum edge : {kZkEdgeNone, kZkEdgeClamp, kZkEdgeMirror, kZkEdgeWrap})
        for (const Case& c : cases) {
            // The square makes the step between columns uneven, so a read one column off cannot
            // pass as a constant shift.
            ZkTextureF in = image(6, 5, [](int x, int y) { return float(x * x + 7 * y); }, edge);
            in.PlaceAt(3, -2);
            in.SetDefaultPixel(Zelkor::ZkPixF{{-4.0f}});
            // Mode 4 reads through the texture's kernel; the other modes are run without one.
            in.filterKernel = c.mode == 4 ? &lanczos : nullptr;
            ZkTextureF out(c.width, c.height);
            out.PlaceAt(-1, 1); // the output's window starts at column -1, row 1
            ZkImageResizerProc<Zelkor::ZkPixF> resizer;
            resizer.scaleX = c.scaleX;
            resizer.scaleY = c.scaleY;
            resizer.mode = c.mode;
            resizer.process(in, out);
            for (int j = 0; j < c.height; ++j)
                for (int i = 0; i < c.width; ++i) {
                    // The i - 1 and j + 1 undo the output's placement, and 3 and -2 are the
                    // input's corner. At scale 2 the first pixel reads at 3 - 0.5 / 2 = 2.75, left
                    // of the input's first column, so the edge method supplies it.
                    const float px = 3.0f + (float(i - 1) + 0.5f) / c.scaleX, py = -2.0f + (float(j + 1) + 0.5f) / c.scaleY;
                    const float expected = c.mode == 0   ? in.GetPixel(int(std::floor(px)), int(std::floor(py)))[0]
                                           : c.mode == 1 ? in.BiLerpPixel(px, py)[0]
                                                         : lanczos.PixelFiltered(&in, px, py, 0)[0];
                    EXPECT_NEAR((*out.texel(i, j))[0], expected, 1e-4f + std::fabs(expected) * 1e-6f)
                        << "mode " << c.mode << " edge " << edge << " scale " << c.scaleX << " at " << i << ", " << j;
                }
        }
}

TEST(Resizer, FourChannelsResizeAsOne)
{
    using Zelkor::ZkPixRGBAF;
    ZkTextureRGBAF in(4, 4);
    // The same numbers are stored once as four channels and once as four single textures. Channels
    // lie 100 apart, more than the 15 found within one, so swapped channels would show.
    ZkTextureF channels[4] = {ZkTextureF(4, 4), ZkTextureF(4, 4), ZkTextureF(4, 4), ZkTextureF(4, 4)};
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i)
            for (int k = 0; k < 4; ++k) {
                (*in.texel(i, j))[k] = float(i + 4 * j + 100 * k);
                (*channels[k].texel(i, j))[0] = float(i + 4 * j + 100 * k);
            }
    in.SetEdgeMethod(kZkEdgeMirror, kZkEdgeMirror);
    for (int mode : {0, 1}) {
        ZkTextureRGBAF out(8, 8);
        ZkImageResizerProc<ZkPixRGBAF> resizer;
        resizer.scaleX = resizer.scaleY = 2.0f;
        resizer.mode = mode;
        resizer.process(in, out);
        for (int k = 0; k < 4; ++k) {
            channels[k].SetEdgeMethod(kZkEdgeMirror, kZkEdgeMirror);
            ZkTextureF single(8, 8);
            ZkImageResizerProc<Zelkor::ZkPixF> one;
            one.scaleX = one.scaleY = 2.0f;
            one.mode = mode;
            one.process(channels[k], single);
            for (int j = 0; j < 8; ++j)
                for (int i = 0; i < 8; ++i)
                    EXPECT_EQ((*out.texel(i, j))[k], (*single.texel(i, j))[0]) << mode << " channel " << k;
        }
    }
}

TEST(Gradient, CentralDifferencesThroughEveryEdgeMethod)
{
    // A random input placed off the origin, the output's window cut inside it: every gradient is the
    // difference of the neighbours the input's edge methods give (its default pixel outside under none).
    for (ZkTexEdgeEnum edge : {kZkEdgeNone, kZkEdgeClamp, kZkEdgeMirror, kZkEdgeWrap}) {
        ZkTextureF in = TestTextures::random(9, 7, edge, 3);
        in.PlaceAt(2, -1);
        in.SetDefaultPixel(Zelkor::ZkPixF{{0.5f}});
        ZkTextureVec2 out(13, 10);
        out.PlaceAt(0, -3);
        TrivialGradientSampler gradient;
        // Without flags small differences are not zeroed and nothing is normalised or turned, so
        // the raw differences can be compared exactly.
        gradient.flags = 0;
        // The window reaches one column past the input on both sides and one row above it, as the
        // input covers columns 2 to 10 and rows -1 to 5.
        gradient.setWindow(1, -2, 11, 5);
        gradient.process(&in, &out);
        float maxX = 0.0f, maxY = 0.0f;
        for (int y = -2; y <= 5; ++y)
            for (int x = 1; x <= 11; ++x) {
                const GvVec2 expected(in.GetPixel(x + 1, y)[0] - in.GetPixel(x - 1, y)[0],
                                      in.GetPixel(x, y + 1)[0] - in.GetPixel(x, y - 1)[0]);
                // texel counts from 0 and the output's first row is -3, so row -2 is stored at 1.
                // Columns need no shift.
                EXPECT_EQ(*out.texel(x, y + 3), expected) << "edge " << edge << " at " << x << ", " << y;
                maxX = std::max(maxX, std::fabs(expected.x));
                maxY = std::max(maxY, std::fabs(expected.y));
            }
        EXPECT_EQ(gradient.maxGradientX, maxX) << "edge " << edge;
        EXPECT_EQ(gradient.maxGradientY, maxY) << "edge " << edge;
    }
}
