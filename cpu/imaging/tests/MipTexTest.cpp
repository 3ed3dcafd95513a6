/*
 * Checks mip chains built from a texture, covering level sizes, averaging, reads chosen by
 * footprint and cropping, and then copies between textures of different pixel types and extents.
 * The ramp textures give every texel its own value, so a misplaced read shows up as a wrong
 * number. Edge methods and default pixels are set on the source before setTextureFrom, and the
 * crop test expects every level to carry them.
 */
#include "imaging/zkMipTex.h"
#include "imaging/zkTextureCopy.h"

#include "TestTextures.h"

#include <gtest/gtest.h>

#include <numeric>

using Zelkor::ZkPixF;

namespace {

using TestTextures::pix;

// Texel (i, j) holds 1 + i + width j.
ZkTextureF mipRamp(int width, int height)
{
    return TestTextures::image(width, height, [width](int i, int j) { return 1 + i + width * j; });
}

float sum(const ZkTextureF& t)
{
    float total = 0.0f;
    for (int j = 0; j < t.height(); ++j)
        for (int i = 0; i < t.width(); ++i)
            total += (*t.texel(i, j))[0];
    return total;
}

} // namespace

TEST(MipTex, LevelsHalveDownToOneTexel)
{
    struct Case {
        int width, height, levels;
    };
    // Each side halves, rounding down but not below 1, until both are 1. 640 goes 320, 160, 80,
    // 40, 20, 10, 5, 2, 1, which makes 10 levels counting the source; 5 goes 2, 1, which makes 3.
    for (const Case& c : {Case{640, 480, 10}, Case{5, 1, 3}, Case{3, 3, 2}, Case{256, 256, 9}, Case{1, 7, 3}}) {
        ZkTextureF source = mipRamp(c.width, c.height);
        ZkMipTexF chain;
        chain.setTextureFrom(source);
        ASSERT_EQ(chain.levelCount(), c.levels) << c.width << " x " << c.height;
        const ZkTextureF& last = chain.level(c.levels - 1);
        EXPECT_EQ(last.width(), 1);
        EXPECT_EQ(last.height(), 1);
        // Sizes that halve evenly keep the mean at every level.
        const bool even = (c.width & (c.width - 1)) == 0 && (c.height & (c.height - 1)) == 0;
        const float mean = sum(source) / float(c.width * c.height);
        // Only 256 x 256 has two power-of-two sides and enters this loop. With an odd size, texels
        // do not all carry the same weight, so the mean may drift from level to level.
        for (int k = 1; even && k < c.levels; ++k)
            EXPECT_NEAR(sum(chain.level(k)) / float(chain.level(k).width() * chain.level(k).height()), mean,
                        mean * 1e-4f)
                << c.width << " x " << c.height << " level " << k;
    }
    ZkTextureF five = mipRamp(5, 1);
    ZkMipTexF chain;
    chain.setTextureFrom(five);
    EXPECT_EQ(chain.level(1).width(), 2);
    // The odd place of 5 (+ 65536) takes three texels: either (1 + 2 + 3) / 3, (4 + 5) / 2 or (1 + 2) / 2, (3 + 4 + 5) / 3.
    const float first = (*chain.level(1).texel(0, 0))[0];
    EXPECT_TRUE(first == 2.0f || first == 1.5f) << first;
    ZkTextureF nine = mipRamp(3, 3);
    ZkMipTexF small;
    small.setTextureFrom(nine);
    // All nine texels, 1 to 9, fold into one, and 45 / 9 = 5.
    EXPECT_FLOAT_EQ((*small.level(1).texel(0, 0))[0], 5.0f);
}

TEST(MipTex, FootprintReads)
{
    ZkTextureF constant(4, 4);
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i)
            *constant.texel(i, j) = pix(0.3f);
    constant.SetEdgeMethod(kZkEdgeClamp, kZkEdgeClamp);
    ZkMipTexF flat;
    flat.setTextureFrom(constant);
    // The footprints run from less than a texel to far past the whole image, and some positions
    // lie outside it. The comparison is exact, so blending texels or levels must not disturb a
    // constant even by rounding.
    for (float footprint : {0.5f, 1.0f, 2.0f, 3.0f, 4.0f, 100.0f})
        for (float x : {-3.0f, 0.2f, 2.0f, 7.5f})
            EXPECT_EQ(flat.AreaSampleDelta(x, 1.7f, footprint, footprint)[0], 0.3f) << footprint << " at " << x;

    ZkTextureF source = mipRamp(256, 256);
    source.SetEdgeMethod(kZkEdgeClamp, kZkEdgeClamp);
    ZkMipTexF chain;
    chain.setTextureFrom(source);
    // A footprint no larger than one texel reads the full-size level, so the result equals a plain
    // bilinear read.
    EXPECT_EQ(chain.AreaSampleDelta(10.3f, 20.6f, 1.0f, 0.5f)[0], source.BiLerpPixel(10.3f, 20.6f)[0]);
    // The longer side of the footprint picks the level. 300 exceeds the 256 texels of the source,
    // so the single texel of level 8 is returned wherever the position lies.
    EXPECT_EQ(chain.AreaSampleDelta(100.0f, 50.0f, 300.0f, 1.0f)[0], (*chain.level(8).texel(0, 0))[0]);
    int l0, l1;
    float frac;
    // The longer side is 4 and log2(4) = 2, so the read starts at level 2 with a blend of 0
    // towards level 3. A footprint of 1 returns false with l0 at 0, meaning there is no pair of
    // levels to blend.
    EXPECT_TRUE(chain.AreaSampleIndexes(l0, l1, frac, 4.0f, 2.0f));
    EXPECT_EQ(l0, 2);
    EXPECT_EQ(l1, 3);
    EXPECT_NEAR(frac, 0.0f, 1e-5f);
    EXPECT_FALSE(chain.AreaSampleIndexes(l0, l1, frac, 1.0f, 1.0f));
    EXPECT_EQ(l0, 0);
}

TEST(MipTex, CropKeepsEdgesAndDefaultOnEveryLevel)
{
    ZkTextureF source = mipRamp(64, 32);
    source.SetEdgeMethod(kZkEdgeMirror, kZkEdgeWrap);
    source.SetDefaultPixel(pix(-2.0f));
    ZkMipTexF chain;
    chain.setTextureFrom(source);
    // The crop keeps x from 8 up to but not including 40, and y from 8 up to but not including 24.
    // The resulting 32 x 16 image has levels of width 32, 16, 8, 4, 2 and 1.
    ASSERT_TRUE(chain.CropImage(8, 8, 40, 24));
    EXPECT_EQ(chain.levelCount(), 6); // 32 x 16
    for (int k = 0; k < chain.levelCount(); ++k) {
        EXPECT_EQ(chain.level(k).xIndexer.edge, kZkEdgeMirror) << "level " << k;
        EXPECT_EQ(chain.level(k).yIndexer.edge, kZkEdgeWrap) << "level " << k;
        EXPECT_EQ(chain.level(k).defaultPixel()[0], -2.0f) << "level " << k;
    }
    // The mean of a linear ramp is the mean of its first and last kept texels, (8, 8) and (39,
    // 23): (521 + 1512) / 2 = 1016.5.
    EXPECT_FLOAT_EQ((*chain.level(5).texel(0, 0))[0], (1 + 8 + 64 * 8 + 1 + 39 + 64 * 23) / 2.0f);
}

TEST(TextureCopy, ShapesAndCopies)
{
    ZkTextureRGBAF colour;
    // The arguments are two corners, the second exclusive: x runs from 3 to 7, giving a width of 4
    // and an offset of 3.
    colour.NewImage(3, 4, 7, 9);
    colour.SetEdgeMethod(kZkEdgeClamp, kZkEdgeMirror);
    colour.SetDefaultPixel(Zelkor::ZkPixRGBAF{{0.25f, 0.5f, 0.75f, 1.0f}});
    ZkTextureF shaped;
    ZkCopyTexture(shaped, colour);
    EXPECT_EQ(shaped.width(), 4);
    EXPECT_EQ(shaped.xIndexer.offset, 3);
    EXPECT_EQ(shaped.yIndexer.edge, kZkEdgeMirror);
    EXPECT_EQ(shaped.defaultPixel()[0], 0.5f);
    EXPECT_NE(shaped.data(), nullptr);

    ZkTextureF empty;
    empty.SetOffset(5, 6);
    empty.SetDefaultPixel(pix(2.0f));
    ZkTextureVec2 vectors(3, 3);
    // A source without pixels leaves the target without pixels too, dropping its 3 x 3 storage.
    // The offset and default pixel still carry over, the single 2 filling both vector components.
    ZkCopyTexture(vectors, empty);
    EXPECT_EQ(vectors.data(), nullptr);
    EXPECT_EQ(vectors.xIndexer.offset, 5);
    EXPECT_EQ(vectors.defaultPixel(), GvVec2(2, 2));

    ZkTextureF source = mipRamp(4, 4);
    source.SetDefaultPixel(pix(-1.0f));
    ZkTextureF target;
    target.NewImage(2, 2, 6, 6);
    // Here the source comes first, whereas ZkCopyTexture takes the target first. Pixels are
    // matched by absolute position: target texel (0, 0) lies at (2, 2), while texel (3, 3) lies at
    // (5, 5), outside the 4 x 4 source, and takes its default.
    Zelkor::SimpleCopy(source, target);
    EXPECT_EQ((*target.texel(0, 0))[0], (*source.texel(2, 2))[0]);
    EXPECT_EQ((*target.texel(3, 3))[0], -1.0f);
    ZkTextureF nothing;
    Zelkor::SimpleCopy(source, nothing);
}
