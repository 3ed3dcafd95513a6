/*
 * Checks interpolated reads of textures at absolute positions, where texel centres lie at half
 * units. BiLerpPixel blends the four nearest texels, and the edge method decides what stands in
 * for a neighbour outside the image. Most tests read the small offset texture built by grid, so a
 * read that forgets the offset gives a wrong value. Byte, vector and colour pixels, area reads and
 * non-finite positions follow.
 */
#include "imaging/zkTexture.h"

#include "TestTextures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using Zelkor::ZkPixF;

namespace {

using TestTextures::pix;

// A 4 x 3 texture at offset (10, 20) whose texel (i, j) holds 10 j + i + 1, with the given edges.
ZkTextureF grid(ZkTexEdgeEnum edge)
{
    ZkTextureF texture;
    // The second corner is exclusive, so the size is 14 - 10 = 4 by 23 - 20 = 3.
    texture.NewImage(10, 20, 14, 23);
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 4; ++i)
            *texture.texel(i, j) = pix(float(10 * j + i + 1));
    texture.SetEdgeMethod(edge, edge);
    texture.SetDefaultPixel(pix(-8.0f));
    return texture;
}

const ZkTexEdgeEnum kEdges[] = {kZkEdgeNone, kZkEdgeClamp, kZkEdgeMirror, kZkEdgeWrap};

} // namespace

TEST(Sampling, TexelCentresAreExactForEveryEdgeMethod)
{
    for (ZkTexEdgeEnum edge : kEdges) {
        const ZkTextureF texture = grid(edge);
        for (int j = 0; j < 3; ++j)
            for (int i = 0; i < 4; ++i)
                EXPECT_EQ(texture.BiLerpPixel(10.5f + float(i), 20.5f + float(j))[0], float(10 * j + i + 1))
                    << "edge " << edge << " texel " << i << ", " << j;
    }
}

TEST(Sampling, EdgesAndTheDefaultPixel)
{
    // Half-way between the left edge and texel (0, 0).
    EXPECT_FLOAT_EQ(grid(kZkEdgeNone).BiLerpPixel(10.0f, 20.5f)[0], (-8.0f + 1.0f) / 2);
    // Clamping and mirroring both use texel 0 as its own left neighbour, so the blend is (1 + 1) /
    // 2 = 1.
    EXPECT_FLOAT_EQ(grid(kZkEdgeClamp).BiLerpPixel(10.0f, 20.5f)[0], 1.0f);
    EXPECT_FLOAT_EQ(grid(kZkEdgeMirror).BiLerpPixel(10.0f, 20.5f)[0], 1.0f);
    // All four neighbours lie outside, leaving the default pixel alone.
    EXPECT_FLOAT_EQ(grid(kZkEdgeNone).BiLerpPixel(-100.0f, -100.0f)[0], -8.0f);
    // Wrap: x offset + 4 blends texel 3 and texel 0 equally.
    EXPECT_FLOAT_EQ(grid(kZkEdgeWrap).BiLerpPixel(14.0f, 20.5f)[0], (4.0f + 1.0f) / 2);
    // Inside: a plain bilinear blend.
    EXPECT_FLOAT_EQ(grid(kZkEdgeNone).BiLerpPixel(11.0f, 21.0f)[0], (1.0f + 2.0f + 11.0f + 12.0f) / 4);
}

TEST(Sampling, OneTexelHighBlendsAlongXOnly)
{
    // Without an edge method the default pixel would blend in along y, so kZkEdgeNone is left out.
    // With the other three, both rows of the blend are the same single row.
    for (ZkTexEdgeEnum edge : {kZkEdgeClamp, kZkEdgeMirror, kZkEdgeWrap}) {
        ZkTextureF line(4, 1);
        for (int i = 0; i < 4; ++i)
            *line.texel(i, 0) = pix(float(i));
        line.SetEdgeMethod(edge, edge);
        // Centres sit at half units, so 1.75 lies 0.25 past the centre of texel 1: 0.75 * 1 + 0.25
        // * 2 = 1.25.
        EXPECT_FLOAT_EQ(line.BiLerpPixel(1.75f, 0.1f)[0], 1.25f) << edge;
        EXPECT_FLOAT_EQ(line.BiLerpPixel(1.75f, 7.3f)[0], 1.25f) << edge;
    }
}

TEST(Sampling, BytesInterpolateToWholeBytes)
{
    ZkTextureByte bytes(2, 1);
    *bytes.texel(0, 0) = 0;
    *bytes.texel(1, 0) = 255;
    bytes.SetEdgeMethod(kZkEdgeClamp, kZkEdgeClamp);
    // The blend is 127.5, and the conversion to a byte drops the fraction instead of rounding up
    // to 128.
    EXPECT_EQ(bytes.BiLerpPixel(1.0f, 0.5f), 127);
}

TEST(Sampling, VectorsAndColours)
{
    ZkTextureVec2 field(2, 2);
    *field.texel(0, 0) = {0, 0};
    *field.texel(1, 0) = {2, 4};
    *field.texel(0, 1) = {0, 8};
    *field.texel(1, 1) = {2, 12};
    field.SetEdgeMethod(kZkEdgeClamp, kZkEdgeClamp);
    // (1, 1) is where the four texels meet, so each weighs a quarter, component by component: y is
    // (0 + 4 + 8 + 12) / 4 = 6.
    const GvVec2 middle = field.BiLerpPixel(1.0f, 1.0f);
    EXPECT_FLOAT_EQ(middle.x, 1.0f);
    EXPECT_FLOAT_EQ(middle.y, 6.0f);

    ZkTextureRGBAF colour(1, 1);
    *colour.texel(0, 0) = Zelkor::ZkPixRGBAF{{1, 2, 3, 4}};
    colour.SetEdgeMethod(kZkEdgeClamp, kZkEdgeClamp);
    EXPECT_EQ(colour.BiLerpPixel(0.2f, 0.9f), (Zelkor::ZkPixRGBAF{{1, 2, 3, 4}}));
}

TEST(Sampling, AreaReadsOfAPlainTextureSampleTheCentre)
{
    const ZkTextureF texture = grid(kZkEdgeMirror);
    // A plain texture has no smaller levels to choose from, so the footprint of 100 has no effect.
    EXPECT_EQ(texture.AreaSampleDelta(11.25f, 21.75f, 100.0f, 100.0f)[0], texture.BiLerpPixel(11.25f, 21.75f)[0]);
    // AreaSample takes two corners and reads their midpoint: (10 + 12.6) / 2 = 11.3 and (20 +
    // 23.4) / 2 = 21.7.
    EXPECT_FLOAT_EQ(texture.AreaSample(10.0f, 20.0f, 12.6f, 23.4f)[0], texture.BiLerpPixel(11.3f, 21.7f)[0]);
}

TEST(Sampling, NonFinitePositionsNeverCrash)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    EXPECT_EQ(grid(kZkEdgeNone).BiLerpPixel(inf, 20.5f)[0], -8.0f);
    EXPECT_EQ(grid(kZkEdgeNone).BiLerpPixel(-inf, -inf)[0], -8.0f);
    // Only returning normally is required here, so the values are not compared. NaN and 1e30 do
    // not fit an int, and converting them directly is undefined in C++, so the position has to be
    // limited before it becomes a texel index.
    for (ZkTexEdgeEnum edge : kEdges) {
        grid(edge).BiLerpPixel(nan, nan);
        grid(edge).BiLerpPixel(1e30f, -1e30f);
    }
}
