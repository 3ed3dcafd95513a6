/*
 * Checks the pyramid that detection and orientation work on: its blur steps, level sizes,
 * gradients, coordinate mapping and exact texel values. Some tests go step by step,
 * setScaleSpace() and then createWorkingImage(), to look at level 0 alone, while
 * buildImagePyramid() does the whole job in one call. Each level is the one above it, blurred by
 * blurIncrement and resampled by a constant factor k, the numScales-th root of 2.
 */
#include "FeaturesTestSupport.h"
#include "geometry/zkGaussianFilter.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Zelkor::Geomkit;
using namespace Zelkor::Geomkit::Testing;

TEST(ScaleSpacePyramid, BlurIncrementAndAccumulatedSigma)
{
    ScaleSpacePyramid pyramid;
    pyramid.setScaleSpace();
    // The increment is chosen so that three levels add up to a sigma of 4 in level 0 pixels. Blurs
    // add as squares, and a pixel of each level is k = 2^(1/3) times wider than one above it:
    // 1.769973 * sqrt(1 + 1.5874 + 2.5198) = 4.0.
    EXPECT_NEAR(pyramid.blurIncrement, 1.769973, 1e-6);
    EXPECT_DOUBLE_EQ(accumulatedSigma(pyramid, 0), 0.0);
    EXPECT_NEAR(accumulatedSigma(pyramid, 1), pyramid.blurIncrement, 1e-12);
    EXPECT_NEAR(accumulatedSigma(pyramid, 3), 4.0, 1e-5);
}

TEST(ScaleSpacePyramid, WorkingImageScaleAndSize)
{
    struct Case {
        int width, height;
        double scale;
        int workingWidth, workingHeight;
    };
    // In these cases the scale is 4096 / width, but at most 2. A width of 1920 would allow 2.13
    // and is held at 2, 2560 gives 1.6, and 8192 is shrunk by half.
    const Case cases[] = {
        {1024, 576, 2.0, 2048, 1152},
        {1920, 1080, 2.0, 3840, 2160},
        {2560, 1440, 4096.0 / 2560.0, 4096, 2304},
        {4096, 2160, 1.0, 4096, 2160},
        {8192, 4320, 0.5, 4096, 2160},
    };
    for (const Case& c : cases) {
        ZkMipTexF image;
        fillImage(image, c.width, c.height, [](int, int) { return 0.5f; });
        ScaleSpacePyramid pyramid;
        pyramid.setScaleSpace();
        pyramid.createWorkingImage(image);
        EXPECT_DOUBLE_EQ(pyramid.workingImageScale, c.scale) << c.width;
        EXPECT_EQ(pyramid.images[0].width(), c.workingWidth) << c.width;
        EXPECT_EQ(pyramid.images[0].height(), c.workingHeight) << c.width;
        // Resampling a constant image must not change its value, whether it is enlarged or shrunk.
        EXPECT_NEAR(pyramid.images[0].row(c.workingHeight / 2)[c.workingWidth / 2].c[0], 0.5f, 1e-6f);
    }
}

TEST(ScaleSpacePyramid, LevelSizesOfA2048By1152WorkingImage)
{
    ZkMipTexF image;
    fillImage(image, 1024, 576, [](int x, int y) { return float((x ^ y) & 7); });
    ScaleSpacePyramid pyramid;
    pyramid.buildImagePyramid(image);
    // Each size is the working size divided by 2^(p/3), rounded up, and not the rounded size of
    // the level before divided again. Level 2 is 2048 / 1.5874 = 1290.2, so 1291, and level 3 is
    // exactly 1024, where dividing 1291 once more would give 1024.7.
    const int expected[12][2] = {{2048, 1152}, {1626, 915}, {1291, 726}, {1024, 576}, {813, 458}, {646, 363},
                                 {512, 288},   {407, 229},  {323, 182},  {256, 144},  {204, 115}, {162, 91}};
    ASSERT_EQ(pyramid.levelCount(), 12);
    for (int p = 0; p < 12; ++p) {
        EXPECT_EQ(pyramid.images[p].width(), expected[p][0]) << "level " << p;
        EXPECT_EQ(pyramid.images[p].height(), expected[p][1]) << "level " << p;
        // Keypoints are found on levels 1 to 10: only they have gradients.
        const bool searched = p >= 1 && p <= 10;
        EXPECT_EQ(pyramid.gradients[p].width(), searched ? expected[p][0] : 0) << "level " << p;
        EXPECT_EQ(pyramid.gradients[p].height(), searched ? expected[p][1] : 0) << "level " << p;
    }
}

TEST(ScaleSpacePyramid, GradientsCompareAgainstZeroOutside)
{
    ZkTextureF image;
    fillTexture(image, 6, 5, [](int, int) { return 2.0f; });
    ZkTextureVec2 g;
    computeGradientImage(image, g);
    // The gradient is the next texel minus the previous one, without halving. At the left edge
    // that is 2 - 0 = 2, at the right edge 0 - 2 = -2, and inside 2 - 2 = 0.
    EXPECT_EQ(g.row(2)[0].x, 2.0f);
    EXPECT_EQ(g.row(2)[5].x, -2.0f);
    EXPECT_EQ(g.row(0)[3].y, 2.0f);
    EXPECT_EQ(g.row(4)[3].y, -2.0f);
    EXPECT_EQ(g.row(0)[0].x, 2.0f);
    EXPECT_EQ(g.row(0)[0].y, 2.0f);
    EXPECT_EQ(g.row(2)[3].x, 0.0f);
    EXPECT_EQ(g.row(2)[3].y, 0.0f);

    // Differences of 0.001 or less are exactly 0.
    fillTexture(image, 3, 1, [](int x, int) { return 0.0005f * float(x); });
    computeGradientImage(image, g);
    // The neighbours of the middle texel are 0 and 0.001, so their difference sits right at the
    // limit.
    EXPECT_EQ(g.row(0)[1].x, 0.0f);
}

TEST(ScaleSpacePyramid, PositionsMapBetweenImageAndLevelZero)
{
    ZkMipTexF image;
    fillImage(image, 640, 360, [](int, int) { return 0.0f; });
    ScaleSpacePyramid pyramid;
    pyramid.setScaleSpace();
    pyramid.createWorkingImage(image);
    pyramid.imageScale = 0.5;
    // A 640 pixel wide image is enlarged by 2, and with imageScale 0.5 the two factors cancel, so
    // 100.5 stays 100.5 in level 0. toImage() must undo the same product.
    const GvVec2 level0 = pyramid.toLevel0(GvVec2(100.5f, 20.25f));
    EXPECT_FLOAT_EQ(level0.x, 100.5f);
    EXPECT_FLOAT_EQ(pyramid.toImage(level0).x, 100.5f);
    EXPECT_FLOAT_EQ(pyramid.toImage(level0).y, 20.25f);
}

// The working image samples the source bilinearly at (x + 0.5, y + 0.5) / scale from the source's first
// texel, and every level samples the blurred level above it at (x + 0.5, y + 0.5) k: value for value what
// the texture's own bilinear sampling gives, at the edges (samples past the last texel) too.
TEST(ScaleSpacePyramid, WorkingImageAndLevelsAreBilinearSamplesOfTheirSources)
{
    const struct {
        int width, height, offsetX, offsetY;
    } cases[] = {{300, 170, 0, 0}, {1100, 620, 5, -3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        ZkMipTexF image;
        // The small repeating term makes neighbouring texels differ even in flat areas, so a
        // sample taken one texel off is noticed.
        fillImage(image, c.width, c.height, [](int x, int y) { return blobsAndSquares(x, y) + 0.001f * float((x * 7 + y * 3) % 11); });
        image.PlaceAt(c.offsetX, c.offsetY);

        ScaleSpacePyramid working;
        working.setScaleSpace();
        working.createWorkingImage(image);
        const ZkTextureF& level0 = working.images[0];
        // The comparisons are exact, so the float steps here have to round as those in the pyramid
        // do. Dividing by the scale instead of multiplying by its inverse could differ in the last
        // bit.
        const float inverse = 1.0f / float(working.workingImageScale);
        for (int y = 0; y < level0.height(); ++y)
            for (int x = 0; x < level0.width(); ++x)
                ASSERT_EQ(level0.row(y)[x].c[0], image.BiLerpPixel((float(x) + 0.5f) * inverse + float(c.offsetX),
                                                                   (float(y) + 0.5f) * inverse + float(c.offsetY)).c[0])
                    << "working image at " << x << "," << y;

        ScaleSpacePyramid pyramid;
        pyramid.buildImagePyramid(image);
        const float kf = float(std::pow(2.0, 1.0 / pyramid.numScales));
        for (int p = 1; p < pyramid.levelCount(); ++p) {
            // Starts from the pyramid's own level p - 1, so a mismatch points to the step that
            // caused it and does not carry over to later levels. The copy provides the size for
            // the blur's output.
            ZkTextureF blurred(pyramid.images[p - 1]);
            blurred.SetEdgeMethod(kZkEdgeNone, kZkEdgeNone);
            GeomkitUtilities::blurTextureGaussian(&pyramid.images[p - 1], &blurred, pyramid.blurIncrement);
            const ZkTextureF& level = pyramid.images[p];
            for (int y = 0; y < level.height(); ++y)
                for (int x = 0; x < level.width(); ++x)
                    ASSERT_EQ(level.row(y)[x].c[0], blurred.BiLerpPixel((float(x) + 0.5f) * kf, (float(y) + 0.5f) * kf).c[0])
                        << "level " << p << " at " << x << "," << y;
        }
    }
}
