/*
 * Checks how a camera turns a luminance image into its working image, its Sobel gradient image and
 * its two mipmap chains, and how masks then act on gradients and features. Most tests build an
 * image from a formula, hand it to a camera and read the camera's public images back. Masking the
 * gradient needs a luminance image set first, while masking features needs only the features. The
 * last tests run the blur and erosion filters directly, without a camera.
 */
#include "geometry/zkCamera.h"
#include "TestImages.h"
#include "geometry/zkCameraImageProcs.h"
#include "geometry/zkFeature.h"
#include "geometry/zkScene.h"

#include <base/zkException.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace Zelkor::Geomkit;
using Zelkor::Geomkit::Testing::imageOf;

namespace {

float texture(int x, int y)
{
    return 0.5f + 0.2f * std::sin(0.11f * float(x)) * std::cos(0.07f * float(y)) + 0.001f * float(x);
}

} // namespace

struct WorkingSizeCase {
    const char* name;
    int width, height;
    // Size of the given image relative to full size. The box and the working scale refer to full
    // size: 960 pixels at 0.5 stand for 1920, and 1920 * 0.375 = 720 working pixels.
    float proxyScale;
    double workingScale;
    // Both corners are inclusive, so a width of 1920 ends at 1919.
    ZkRectI box;
    int workingWidth, workingHeight;
};

class CameraWorkingImage : public ::testing::TestWithParam<WorkingSizeCase> {};

TEST_P(CameraWorkingImage, SizesScaleAndBox)
{
    const WorkingSizeCase& c = GetParam();
    ZkTextureF luminance = imageOf(c.width, c.height, texture);
    // A placement other than zero shows two things: the call leaves the offsets alone, and the
    // working box still starts at 0, 0.
    luminance.PlaceAt(3, -2);
    Camera camera;
    camera.setLuminanceImage(luminance, c.proxyScale, false);
    EXPECT_FLOAT_EQ(float(camera.getWorkingScale()), float(c.workingScale));
    EXPECT_EQ(camera.getWorkingBox(), c.box);
    EXPECT_EQ(camera.workingImage.width(), c.workingWidth);
    EXPECT_EQ(camera.workingImage.height(), c.workingHeight);
    EXPECT_EQ(camera.gradientImage.width(), c.workingWidth);
    EXPECT_EQ(camera.gradientImage.height(), c.workingHeight);
    // The input keeps its placement and is left clamped; the chain's level 0 is the input itself.
    EXPECT_EQ(luminance.xIndexer.offset, 3);
    EXPECT_EQ(luminance.yIndexer.offset, -2);
    EXPECT_EQ(luminance.xIndexer.edge, kZkEdgeClamp);
    EXPECT_EQ(camera.imageMipMap.data(), luminance.data());
    EXPECT_EQ(camera.imageMipMap.levelCount(), camera.gradientMipMap.levelCount());
    EXPECT_GT(camera.imageMipMap.levelCount(), 5);
}

INSTANTIATE_TEST_SUITE_P(Cases, CameraWorkingImage,
                         ::testing::Values(WorkingSizeCase{"FullHD", 1920, 1080, 1.0f, 0.375, {0, 0, 1919, 1079}, 720, 405},
                                           WorkingSizeCase{"Small", 640, 480, 1.0f, 1.0, {0, 0, 639, 479}, 640, 480},
                                           WorkingSizeCase{"HalfProxy", 960, 540, 0.5f, 0.375, {0, 0, 1919, 1079}, 720, 405}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CameraImage, GradientsOfTheWorkingImageAndOfEveryLevel)
{
    ZkTextureF luminance = imageOf(64, 48, [](int x, int y) { return 0.25f * float(x) + 0.5f * float(y); });
    Camera camera;
    camera.setLuminanceImage(luminance, 1.0f, false);
    // Sobel inside the working image, zero on its border.
    EXPECT_EQ(*camera.gradientImage.texel(0, 10), GvVec2(0, 0));
    EXPECT_EQ(*camera.gradientImage.texel(63, 47), GvVec2(0, 0));
    // The Sobel sums are 8 times the slope per pixel: 8 * 0.25 = 2 and 8 * 0.5 = 4. The mipmap
    // gradients below are true slopes, so the two kinds of gradient differ by that factor and
    // cannot be swapped for one another.
    EXPECT_EQ(*camera.gradientImage.texel(10, 10), GvVec2(2.0f, 4.0f));
    // Central differences on every level: a ramp's slope doubles with each halving.
    for (int level = 0; level < 3; ++level) {
        // One pixel of level n spans 2^n input pixels, so at level 2 the expected slopes are 0.25
        // * 4 = 1 and 0.5 * 4 = 2.
        const float slope = float(1 << level);
        EXPECT_FLOAT_EQ(camera.gradientMipMap.level(level).texel(4, 4)->x, 0.25f * slope) << level;
        EXPECT_FLOAT_EQ(camera.gradientMipMap.level(level).texel(4, 4)->y, 0.5f * slope) << level;
    }
    camera.releaseImages();
    EXPECT_EQ(camera.imageMipMap.levelCount(), 0);
    EXPECT_EQ(camera.gradientImage.data(), nullptr);
}

TEST(CameraImage, WorkingImageIsTheAreaAverageOfTheInput)
{
    // Columns alternate between 0 and 1, so picking single input pixels would give 0 or 1, while
    // averaging a pair gives 0.5.
    ZkTextureF luminance = imageOf(1440, 1152, [](int x, int) { return x % 2 ? 1.0f : 0.0f; });
    Camera camera;
    camera.setLuminanceImage(luminance, 1.0f, false); // working scale 0.5: each pixel covers two columns
    ASSERT_EQ(camera.workingImage.width(), 720);
    EXPECT_NEAR(camera.workingImage.texel(100, 100)->c[0], 0.5f, 1e-5f);
}

TEST(CameraImage, SmoothingKeepsAConstantImage)
{
    ZkTextureF luminance = imageOf(50, 40, [](int, int) { return 0.3f; });
    Camera camera;
    camera.setLuminanceImage(luminance, 1.0f, true);
    // Corners and edge midpoints are probed along with the centre, because a kernel that counted
    // pixels outside the image as zero would darken them first.
    for (int y : {0, 20, 39})
        for (int x : {0, 25, 49})
            EXPECT_NEAR(camera.workingImage.texel(x, y)->c[0], 0.3f, 1e-6f);
}

TEST(CameraImage, SetWorkingImageLeavesTheChainsAndEdgesAlone)
{
    ZkTextureF image = imageOf(100, 80, texture);
    Camera camera;
    // An image this small keeps its size. Unlike setLuminanceImage, this call builds no mipmap
    // chain and does not switch the input's edge mode to clamp.
    camera.setWorkingImage(image, 1.0f, false);
    EXPECT_EQ(camera.workingImage.width(), 100);
    EXPECT_EQ(camera.imageMipMap.levelCount(), 0);
    EXPECT_EQ(image.xIndexer.edge, kZkEdgeNone);
    EXPECT_NEAR(camera.workingImage.texel(30, 20)->c[0], texture(30, 20), 1e-6f);
}

TEST(CameraImage, RefusesABadProxyScale)
{
    ZkTextureF image = imageOf(10, 10, texture);
    Camera camera;
    // NaN fails every ordered comparison and infinity is greater than zero, so a plain test for
    // scale <= 0 would let both through.
    for (float scale : {0.0f, -1.0f, NAN, INFINITY})
        EXPECT_THROW(camera.setLuminanceImage(image, scale, false), Zelkor::Exceptions::BadValue) << scale;
}

TEST(CameraImage, MaskMultipliesTheGradientImage)
{
    ZkTextureF luminance = imageOf(40, 30, [](int x, int) { return float(x); });
    Camera camera;
    // The unmasked Sobel response to this ramp is 8 at both probed texels, so the 0 at column 10
    // can only come from the mask, and column 30 shows that a mask value of 1 changes nothing.
    ZkTextureF mask = imageOf(40, 30, [](int x, int) { return x < 20 ? 0.0f : 1.0f; });
    camera.applyMask(mask, 1.0f); // no gradient image yet: nothing
    camera.setLuminanceImage(luminance, 1.0f, false);
    camera.applyMask(mask, 1.0f);
    EXPECT_EQ(*camera.gradientImage.texel(10, 10), GvVec2(0, 0));
    EXPECT_EQ(*camera.gradientImage.texel(30, 10), GvVec2(8, 0));
}

TEST(CameraImage, MaskDeletesFeatures)
{
    Scene scene;
    Camera* camera = scene.createCamera(0, 1.0, {0, 0, 99, 99}, 1.0f, 1.0f);
    const ZkTextureF mask = imageOf(100, 100, [](int x, int) { return x < 50 ? 0.0f : 1.0f; });
    // Both passes share one camera. With false the feature over the zero half of the mask goes and
    // 60.5 remains; with true the feature over the set half goes and 10.5 remains.
    for (bool removeWhereSet : {false, true}) {
        for (float x : {10.5f, 60.5f}) {
            auto* feature = new Feature(1.0f);
            feature->setPosition({x, 5.0f});
            camera->addFeature(feature);
        }
        camera->applyMaskToFeatures(mask, 1.0f, removeWhereSet);
        ASSERT_EQ(camera->getFeatures().size(), 1u);
        EXPECT_EQ(camera->getFeatures()[0]->getPosition().x, removeWhereSet ? 10.5f : 60.5f);
        // Removes the survivor, so that the next pass again starts with no features and its count
        // of one holds.
        camera->deleteFeature(camera->getFeatures()[0]);
    }
}

TEST(CameraImageProcs, GaussianBlurKeepsConstantsAndIgnoresSigmaZero)
{
    // The image is constant along y, and row 3 is more than two rows from the top and bottom, so
    // what changes there comes from the spread along x.
    ZkTextureF image = imageOf(9, 7, [](int x, int) { return x == 4 ? 1.0f : 0.0f; });
    CameraGaussianBlur(0.0f).process(image);
    EXPECT_EQ(image.texel(4, 3)->c[0], 1.0f);
    CameraGaussianBlur(0.6f).process(image);
    EXPECT_LT(image.texel(4, 3)->c[0], 1.0f);
    EXPECT_GT(image.texel(3, 3)->c[0], 0.0f);
    EXPECT_EQ(image.texel(0, 3)->c[0], 0.0f); // beyond the five taps
}

TEST(CameraImageProcs, ErosionZeroesACross)
{
    ZkTextureF mask = imageOf(7, 7, [](int x, int y) { return x == 3 && y == 3 ? 0.0f : 0.7f; });
    CameraErodeProc erode(1.4f);
    erode.process(mask);
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 7; ++x) {
            // The hole grows to its four direct neighbours but not to the diagonals: (2, 3)
            // becomes 0 and (2, 2) does not. The surviving pixels become 1 instead of keeping 0.7,
            // so the result is a binary mask.
            const bool cross = (x == 3 && std::abs(y - 3) <= 1) || (y == 3 && std::abs(x - 3) <= 1);
            EXPECT_EQ(mask.texel(x, y)->c[0], cross ? 0.0f : 1.0f) << x << ", " << y;
        }
}
