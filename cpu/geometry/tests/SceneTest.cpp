/*
 * Checks the bookkeeping of a Scene: the order and lookup of its cameras, the numbering of its
 * tracks, what survives each kind of reset, and the reprojection statistics. Every test builds its
 * own scene, so no state passes from one to the next. Where a test needs the whole chain, the
 * camera comes first, then a feature in it, a track from the feature and a point on the track.
 * Tracks and points are created with new and handed to the scene; the tests never delete them.
 */
#include "SyntheticScene.h"

#include "geometry/zkFeatureTrack.h"
#include "geometry/zkPoint3D.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace GeometryTesting;

// box and scale go into createCamera, the working values are expected back. The box is divided by
// scale: 960 x 540 at 0.5 becomes 1920 x 1080 (corners are inclusive, hence 1919 and 1079). The
// working scale then brings the width to 720, as in 1920 x 0.375 or 960 x 0.75; a width of 640 is
// already below that and keeps 1.0.
struct CameraCase {
    const char* name;
    ZkRectI box;
    float scale;
    ZkRectI workingBox;
    double workingScale;
};

class CreateCamera : public ::testing::TestWithParam<CameraCase> {};

TEST_P(CreateCamera, FitsTheWorkingSizeWithoutEnlarging)
{
    Scene scene;
    const Camera* camera = scene.createCamera(0, 1.0, GetParam().box, GetParam().scale, 1.0f);
    EXPECT_EQ(camera->getWorkingBox(), GetParam().workingBox);
    EXPECT_DOUBLE_EQ(camera->getWorkingScale(), GetParam().workingScale);
    // -1 marks a focal length that is not known yet.
    EXPECT_EQ(camera->getFocalLength(), -1.0);
    EXPECT_FALSE(camera->getProjectionMatrix().isSet());
}

INSTANTIATE_TEST_SUITE_P(Cases, CreateCamera,
                         ::testing::Values(CameraCase{"FullHd", {0, 0, 1919, 1079}, 1.0f, {0, 0, 1919, 1079}, 0.375},
                                           CameraCase{"Small", {0, 0, 639, 479}, 1.0f, {0, 0, 639, 479}, 1.0},
                                           CameraCase{"HalfProxy", {0, 0, 959, 539}, 0.5f, {0, 0, 1919, 1079}, 0.375},
                                           CameraCase{"ScaleTwo", {0, 0, 1919, 1079}, 2.0f, {0, 0, 959, 539}, 0.75}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Scene, KeepsCamerasInFrameOrderAndFindsThem)
{
    Scene scene;
    Camera* a = scene.createCamera(0, 5.0, kBox, 1.0f, 1.0f);
    Camera* b = scene.createCamera(0, 3.0, kBox, 1.0f, 1.0f);
    Camera* c = scene.createCamera(1, 5.0, kBox, 1.0f, 1.0f);
    // The frame decides the order: b at frame 3 precedes a and c at frame 5, though a was created
    // first.
    EXPECT_EQ(std::vector<Camera*>(scene.getCameras().begin(), scene.getCameras().end()),
              (std::vector<Camera*>{b, a, c}));
    EXPECT_EQ(scene.getCamera(1, 5.0), c);
    EXPECT_EQ(scene.getCamera(1, 3.0), nullptr);

    scene.setRootCamera(a);
    // Deleting another camera leaves the root alone; deleting the root must also clear the scene's
    // pointer to it.
    scene.deleteCamera(b);
    EXPECT_EQ(scene.getRootCamera(), a);
    scene.deleteCamera(a);
    EXPECT_EQ(scene.getRootCamera(), nullptr);
}

TEST(Scene, NumbersTracksFromZeroAgainAfterReset)
{
    Scene scene;
    for (unsigned id = 0; id < 3; ++id) {
        auto* track = new FeatureTrack();
        scene.addFeatureTrack(track);
        EXPECT_EQ(track->getID(), id);
    }
    scene.reset();
    auto* track = new FeatureTrack();
    scene.addFeatureTrack(track);
    EXPECT_EQ(track->getID(), 0u);
}

TEST(Scene, ResetTracksKeepsUserTracksRenumbered)
{
    Scene scene;
    const ZkRectI box = kBox;
    FeatureTrack* user = scene.createFeatureTrack({{0, 1.0, {10, 10}, 0.5f}, {1, 1.0, {12, 10}, 0.5f}}, box, 1.0f, 1.0f);
    auto* detected = new FeatureTrack(addFeature(scene.getCamera(0, 1.0), {50, 50}));
    scene.addFeatureTrack(detected);
    scene.getFeatureTracks(); // user track id 0, detected 1
    auto* orphan = new Point3D(detected, GvVec3(0, 0, 1));
    scene.addPoint3D(orphan);
    scene.resetTracks(false);
    ASSERT_EQ(scene.getFeatureTracks().size(), 1u);
    EXPECT_EQ(scene.getFeatureTracks()[0], user);
    EXPECT_TRUE(user->getIsGolden());
    EXPECT_EQ(user->getTrackLength(), 2);
    EXPECT_FLOAT_EQ(user->getInitFeature()->getFeatureStrength(), 0.5f);
    EXPECT_TRUE(scene.getPoints3D().empty());
    // Of the two features in this camera, the user's at (10, 10) stays and the detected one at
    // (50, 50) goes with its track.
    EXPECT_EQ(scene.getCamera(0, 1.0)->getFeatures().size(), 1u);
    EXPECT_EQ(scene.getNextTrackId(), 1u);
}

TEST(Scene, ReprojectionErrorIsMinusOneWhenNothingCounts)
{
    Scene scene;
    EXPECT_EQ(scene.computeReprojectionError(std::vector<Point3D*>()), -1.0);
    Camera* camera = scene.createCamera(0, 1.0, kBox, 1.0f, 1.0f);
    auto* track = new FeatureTrack(addFeature(camera, {100, 100}));
    scene.addFeatureTrack(track);
    auto* point = new Point3D(track, GvVec3(0, 0, 10));
    scene.addPoint3D(point);
    EXPECT_EQ(scene.computeReprojectionError(std::vector<Point3D*>{point}), -1.0);
    // With the camera's projection set, the pixel distance of the feature from the point's image.
    camera->setProjectionMatrix(leftProjection());
    // The point (0, 0, 10) lies on the left camera's axis and projects to the principal point
    // (960, 540), so the error is the length of (860, 440), about 966 pixels.
    const double expected = std::hypot(960.0 - 100.0, 540.0 - 100.0);
    EXPECT_NEAR(scene.computeReprojectionError(std::vector<Point3D*>{point}), expected, 1e-3);
    EXPECT_NEAR(scene.computeReprojectionError(camera), expected, 1e-3);
    EXPECT_NEAR(scene.computeMaxReprojectionError(point), expected, 1e-3);
}

TEST(Scene, RmsThresholdIsAtLeastThreePixels)
{
    Scene scene;
    EXPECT_NEAR(scene.computeRMSReprojectionThreshold(), 3.0, 1e-6);
    for (float error : {1.0f, 2.0f, 5.0f}) {
        auto* point = new Point3D(nullptr, GvVec3(0, 0, 1));
        point->setRMSE(error);
        scene.addPoint3D(point);
    }
    // The median error 2 times 1.4826 x 2.5 gives 7.413, above the floor of 3. The mean would be
    // 2.67, pulled up by the single 5.
    EXPECT_NEAR(scene.computeRMSReprojectionThreshold(), 1.4826 * 2.5 * 2.0, 1e-6);
}

TEST(Scene, ResetSolveClearsProjectionsAndPoints)
{
    SyntheticPair pair(5, 0.0, 0.0, 1);
    auto* track = new FeatureTrack(pair.list[0]->first);
    pair.scene.addFeatureTrack(track);
    // Made invalid first, so that the check below can show resetSolve turning it valid again.
    track->setValid(false);
    pair.scene.addPoint3D(new Point3D(track, GvVec3(0, 0, 10)));
    pair.scene.resetSolve();
    EXPECT_FALSE(pair.left->getProjectionMatrix().isSet());
    EXPECT_FALSE(pair.right->getConditionedProjectionMatrix().isSet());
    EXPECT_TRUE(track->getIsValid());
    EXPECT_TRUE(pair.scene.getPoints3D().empty());
    EXPECT_EQ(track->getPoint3D(), nullptr);
}
