/*
 * Checks the 136-value keypoint descriptors: their normalisation, their layout and their
 * independence of the worker count. A helper builds the pyramid of a synthetic scene and can then
 * run detection, orientation extraction and description on it in that order. Tests that need a
 * particular keypoint skip detection and describe one made by hand on the same pyramid.
 */
#include "FeaturesTestSupport.h"
#include "features/zkKeypointDescriptorBuilder.h"
#include "features/zkMultiScaleHarrisDetection.h"
#include "features/zkOrientationExtraction.h"

#include <gtest/gtest.h>

#include <numbers>

using namespace Zelkor::Geomkit;
using namespace Zelkor::Geomkit::Testing;

TEST(KeypointDescriptor, NormaliseClipAndRenormalise)
{
    Zelkor::VectorXf v = Zelkor::VectorXf::Zero(136);
    v[0] = 3.0f;
    v[1] = 4.0f;
    v[70] = 0.5f;
    KeypointDescriptorBuilder::normaliseAndClip(v);
    // 3, 4, 0.5 over length 5.0249 give 0.597, 0.796, 0.0995; both large ones clip to 0.2.
    const float length = std::sqrt(0.2f * 0.2f * 2.0f + (0.5f / std::sqrt(25.25f)) * (0.5f / std::sqrt(25.25f)));
    // The clipped vector has length 0.2998, so the result is about 0.667, 0.667 and 0.332. Values
    // above the clip limit of 0.2 are therefore normal after the second normalisation.
    EXPECT_NEAR(v[0], 0.2f / length, 1e-6f);
    EXPECT_NEAR(v[1], 0.2f / length, 1e-6f);
    EXPECT_NEAR(v[70], 0.5f / std::sqrt(25.25f) / length, 1e-6f);
    EXPECT_NEAR(v.norm(), 1.0f, 1e-6f);

    // A zero vector has no length to divide by and must stay zero; a division would give NaN and
    // fail the comparison.
    Zelkor::VectorXf zero = Zelkor::VectorXf::Zero(136);
    KeypointDescriptorBuilder::normaliseAndClip(zero);
    EXPECT_EQ(zero.norm(), 0.0f);
}

namespace {

struct Described {
    ZkMipTexF image;
    ScaleSpacePyramid pyramid;
    std::vector<ScaleSpaceKeypoint> keypoints;

    Described(const std::function<float(int, int)>& value, int width, int height)
    {
        fillImage(image, width, height, value);
        pyramid.buildImagePyramid(image);
    }
    void detectAndDescribe()
    {
        MultiScaleHarrisFeatureDetection(pyramid, keypoints).run();
        MultiScaleHarrisOrientationExtraction(pyramid, keypoints).process();
        // Detection and orientation extraction work on pyramid positions, while the builder is
        // given image positions, so the conversion belongs between them.
        for (ScaleSpaceKeypoint& kp : keypoints)
            kp.position = pyramid.toImage(kp.position);
        KeypointDescriptorBuilder::buildDescriptors(pyramid, keypoints);
    }
};

} // namespace

TEST(KeypointDescriptor, ZeroGradientGivesZeros)
{
    Described scene([](int, int) { return 0.4f; }, 200, 150);
    ScaleSpaceKeypoint kp;
    kp.position = GvVec2(100, 75);
    kp.level = 3;
    kp.scale = 12.0f;
    KeypointDescriptorBuilder::describe(scene.pyramid, kp);
    ASSERT_EQ(kp.descriptor.size(), 136);
    EXPECT_EQ(kp.descriptor.norm(), 0.0f);
}

TEST(KeypointDescriptor, DetectedKeypointsHaveUnitClippedDescriptorsForAnyWorkerCount)
{
    std::vector<ScaleSpaceKeypoint> reference;
    for (int workers : {1, 2, 8}) {
        WorkerCount count(workers);
        Described scene(blobsAndSquares, 480, 270);
        scene.detectAndDescribe();
        ASSERT_FALSE(scene.keypoints.empty());
        for (const ScaleSpaceKeypoint& kp : scene.keypoints) {
            ASSERT_EQ(kp.descriptor.size(), 136);
            EXPECT_NEAR(kp.descriptor.norm(), 1.0f, 1e-5f);
            EXPECT_GE(kp.descriptor.minCoeff(), 0.0f);
        }
        if (workers == 1) {
            reference = scene.keypoints;
            continue;
        }
        ASSERT_EQ(scene.keypoints.size(), reference.size());
        // Comparing by index also requires the keypoints to come out in the same order for each
        // worker count.
        for (std::size_t i = 0; i < reference.size(); ++i)
            EXPECT_EQ(scene.keypoints[i].descriptor, reference[i].descriptor) << workers << " workers, " << i;
    }
}

// The orientation copies of a location are described together; each descriptor must be exactly the
// one the keypoint gets alone.
TEST(KeypointDescriptor, CopiesDescribedTogetherEqualEachDescribedAlone)
{
    Described scene(blobsAndSquares, 480, 270);
    scene.detectAndDescribe();
    int copies = 0;
    for (std::size_t i = 0; i < scene.keypoints.size(); ++i) {
        ScaleSpaceKeypoint alone = scene.keypoints[i];
        // Emptied so that the comparison sees a newly computed descriptor and not the one copied
        // with the keypoint.
        alone.descriptor.resize(0);
        KeypointDescriptorBuilder::describe(scene.pyramid, alone);
        EXPECT_EQ(alone.descriptor, scene.keypoints[i].descriptor) << "keypoint " << i;
        const ScaleSpaceKeypoint& kp = scene.keypoints[i];
        for (std::size_t j = 0; j < i; ++j)
            if (scene.keypoints[j].position == kp.position && scene.keypoints[j].level == kp.level) {
                // Counts a keypoint once if an earlier one shares its position and level, so a
                // location with three orientations adds 2.
                ++copies;
                break;
            }
    }
    EXPECT_GT(copies, 0) << "the scene must have keypoints with several orientations";
}

TEST(KeypointDescriptor, TurningTheKeypointByOneSectorShiftsSectorsAndBins)
{
    Described scene(blobsAndSquares, 480, 270);
    ScaleSpaceKeypoint kp;
    kp.position = GvVec2(170, 90);
    kp.level = 3;
    kp.scale = 14.0f;
    kp.orientation = 0.3f;
    ScaleSpaceKeypoint turned = kp;
    turned.orientation = kp.orientation + float(std::numbers::pi / 4);
    KeypointDescriptorBuilder::describe(scene.pyramid, kp);
    KeypointDescriptorBuilder::describe(scene.pyramid, turned);
    // Two zero descriptors would pass all the comparisons below.
    ASSERT_GT(kp.descriptor.norm(), 0.0f);
    for (int o = 0; o < 8; ++o)
        EXPECT_NEAR(turned.descriptor[(o + 7) % 8], kp.descriptor[o], 2e-3f) << "centre bin " << o;
    // The layout is 8 centre bins, then two rings of 8 sectors with 8 bins each, starting at 8 and
    // 72. Turning by an eighth of a circle lowers sector and bin by one, modulo 8: the value at 72
    // (sector 0, bin 0) moves to 72 + 56 + 7 = 135.
    for (int base : {8, 72})
        for (int s = 0; s < 8; ++s)
            for (int o = 0; o < 8; ++o)
                EXPECT_NEAR(turned.descriptor[base + 8 * ((s + 7) % 8) + (o + 7) % 8], kp.descriptor[base + 8 * s + o], 2e-3f)
                    << "ring " << base << " sector " << s << " bin " << o;
}
