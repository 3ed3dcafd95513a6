/*
 * Checks copying through a sampler and the window arithmetic of Imager. process fills the output
 * from the input at matching absolute positions, and the input's edge method supplies whatever
 * lies outside it. A window set before process limits which output pixels are written; the last
 * test clamps such a window directly and steps through its rows by field.
 */
#include "imaging/zkSampler.h"

#include "TestTextures.h"

#include <gtest/gtest.h>

#include <tuple>

using Zelkor::ZkPixF;

namespace {

using TestTextures::pix;

// A width x 1 texture holding 1, 2, 3, ...
ZkTextureF line(int width, ZkTexEdgeEnum edge)
{
    ZkTextureF texture(width, 1);
    for (int i = 0; i < width; ++i)
        *texture.texel(i, 0) = pix(float(i + 1));
    texture.SetEdgeMethod(edge, edge);
    // No texel holds -1, so a default pixel is easy to tell from a copied one.
    texture.SetDefaultPixel(pix(-1.0f));
    return texture;
}

std::vector<float> values(const ZkTextureF& texture, int row = 0)
{
    std::vector<float> out;
    for (int i = 0; i < texture.width(); ++i)
        out.push_back((*texture.texel(i, row))[0]);
    return out;
}

} // namespace

TEST(CopySampler, LargerOutputsAreFilledByTheInputsEdges)
{
    struct Case {
        ZkTexEdgeEnum edge;
        std::vector<float> row;
    };
    // The output spans x from -2 to 5 and the input 0 to 2, so the input starts at the third entry
    // of each row. Mirroring repeats the border texel: x = -1 reads 1 and x = -2 reads 2. Wrapping
    // reads x = -1 from the far end, 3.
    const Case cases[] = {
        {kZkEdgeClamp, {1, 1, 1, 2, 3, 3, 3, 3}},
        {kZkEdgeMirror, {2, 1, 1, 2, 3, 3, 2, 1}},
        {kZkEdgeWrap, {2, 3, 1, 2, 3, 1, 2, 3}},
        {kZkEdgeNone, {-1, -1, 1, 2, 3, -1, -1, -1}},
    };
    for (const Case& c : cases) {
        ZkTextureF input = line(3, c.edge);
        ZkTextureF output;
        output.NewImage(-2, 0, 6, 2);
        SimpleCopySampler<ZkPixF> copy;
        copy.process(&input, &output);
        EXPECT_EQ(values(output, 0), c.row) << "edge " << c.edge;
        // The row below the input follows the y edge method too: none gives the default pixel.
        EXPECT_EQ(values(output, 1), c.edge == kZkEdgeNone ? std::vector<float>(8, -1.0f) : c.row) << "edge " << c.edge;
    }
}

TEST(CopySampler, SameExtentReproducesAndWindowsAreCut)
{
    ZkTextureF input(40, 30);
    for (int j = 0; j < 30; ++j)
        for (int i = 0; i < 40; ++i)
            *input.texel(i, j) = pix(float(j * 40 + i));
    ZkTextureF output(40, 30);
    SimpleCopySampler<ZkPixF> copy;
    copy.process(&input, &output);
    for (int j = 0; j < 30; ++j)
        ASSERT_EQ(values(output, j), values(input, j));

    ZkTextureF partial(40, 30);
    for (int j = 0; j < 30; ++j)
        for (int i = 0; i < 40; ++i)
            *partial.texel(i, j) = pix(0.0f);
    SimpleCopySampler<ZkPixF> windowed;
    // The window reaches past the 40 x 30 output and must be cut to it before writing. The checks
    // take the last pixel inside and the neighbours just left of and above the window's first
    // corner, which must keep their 0.
    windowed.setWindow(35, 25, 100, 100);
    windowed.process(&input, &partial);
    EXPECT_EQ((*partial.texel(39, 29))[0], float(29 * 40 + 39));
    EXPECT_EQ((*partial.texel(34, 29))[0], 0.0f);
    EXPECT_EQ((*partial.texel(35, 24))[0], 0.0f);

    ZkTextureF empty;
    SimpleCopySampler<ZkPixF> none;
    none.process(&input, &empty); // no pixels: returns without running
}

TEST(ImagerWindow, ClampedIntoAnExtentAndFielded)
{
    struct Probe : Imager {
    } probe;
    ZkTexIndexer extent;
    extent.xIndexer.resolution = 20;
    extent.yIndexer.resolution = 10;
    extent.xIndexer.origin = 5;
    // Window corners are inclusive. The extent covers x from 5 to 5 + 20 - 1 = 24, so 0 to 100
    // becomes 5 to 24, while rows 2 to 4 already fit and stay. Clamping also clears windowPending.
    probe.setWindow(0, 2, 100, 4);
    probe.clampWindow(extent);
    int x0, y0, x1, y1;
    probe.getWindow(x0, y0, x1, y1);
    EXPECT_EQ(std::make_tuple(x0, y0, x1, y1), std::make_tuple(5, 2, 24, 4));
    EXPECT_FALSE(probe.windowPending);

    probe.field(kZkFieldEven);
    // The start moves forward to the next row of the field's parity, 3 to 4 for even, and stays
    // put if the row already matches. The step of 2 then keeps to that parity; with all rows
    // selected, nothing moves and the step is 1.
    EXPECT_EQ(probe.findFieldedStartY(3), 4);
    EXPECT_EQ(probe.findFieldedStartY(4), 4);
    probe.field(kZkFieldOdd);
    EXPECT_EQ(probe.findFieldedStartY(4), 5);
    EXPECT_EQ(probe.findFieldedStartY(5), 5);
    EXPECT_EQ(probe.findFieldedInc(), 2);
    probe.field(kZkFieldAll);
    EXPECT_EQ(probe.findFieldedStartY(7), 7);
    EXPECT_EQ(probe.findFieldedInc(), 1);
}
