/*
 * Tests how features become tracks and how tracks grow between two cameras. Small scenes are
 * filled either with hand-placed features or with detected keypoints on a synthetic blob image.
 * Tracks are first created for the features of one camera, and the keypoint tracker then extends
 * or merges them by matching against a second camera. Two stubs isolate the base tracker: one
 * detector that records what it was asked for, and one tracker that does nothing on update. The
 * motion model errors are checked separately on points with simple conditioned coordinates.
 */
#include "CameraTestSupport.h"
#include "features/zkFeatureDetector.h"
#include "features/zkKeypointTracker.h"
#include "features/zkMotionModel.h"
#include "features/zkKeypointCameraMatcher.h"
#include "features/zkKeypointDescriptorBuilder.h"
#include "features/zkMultiScaleHarrisDetector.h"

#include <geometry/zkFeature.h>
#include <geometry/zkFeatureTrack.h>

#include <gtest/gtest.h>

#include <cmath>

using namespace Zelkor::Geomkit;
using namespace Zelkor::Geomkit::Testing;

namespace {

// Links both ways: the feature knows its camera and the camera lists the feature. The tests rely
// on the list keeping the order of addition, as when index 475 is taken for the last of 476.
Feature* addFeature(Camera* camera, GvVec2 position)
{
    auto* feature = new Feature(1.0f);
    feature->setPosition(position);
    feature->setCamera(camera);
    camera->addFeature(feature);
    return feature;
}

// Answers every request with one feature and records the count asked for.
class CountingDetector : public FeatureDetector {
public:
    std::vector<Feature*> detectFeatures(Camera* camera, int count, bool) override
    {
        asked = count;
        return {addFeature(camera, {1, 1})};
    }
    // Stays at -1 until the first request, which tells "never asked" from a request for 0.
    int asked = -1;
};

// An empty update makes the tracker concrete, so that track creation and the top-up rule of the
// base class can be tested without any matching.
class Tracker : public FeatureTracker {
public:
    void updateTracks(Camera*, Camera*) override {}
};

} // namespace

TEST(MotionModel, EpipolarAndTransferErrors)
{
    Scene scene;
    Camera* camera = scene.createCamera(0, 1.0, {0, 0, 99, 99}, 1.0f, 1.0f);
    Feature* a = addFeature(camera, {50, 50}); // conditioned (0, 0)
    Feature* b = addFeature(camera, {75, 50}); // conditioned (0.5, 0)
    // A horizontal epipolar line through a: y = 0 for every x.
    Matrix33d F = Matrix33d::Zero();
    F(1, 2) = -1.0;
    F(2, 1) = 1.0;
    EXPECT_EQ(FundamentalMatrixMotionModel(F, 1.0).sqrModelError(a, b), 0.0f);
    // A line with l0 = l1 = 0 gives a finite error.
    Matrix33d lineAtInfinity = Matrix33d::Zero();
    lineAtInfinity(2, 2) = 1.0;
    EXPECT_TRUE(std::isfinite(FundamentalMatrixMotionModel(lineAtInfinity, 1.0).sqrModelError(a, b)));
    // The shift by 0.5 carries a onto b. Under the identity the gap of 0.5 remains and gives 0.5²
    // = 0.25, so errors are squared and in conditioned units, not pixels.
    Matrix33d H = Matrix33d::Identity();
    H(0, 2) = 0.5;
    EXPECT_FLOAT_EQ(HomographyMotionModel(H, 1.0).sqrModelError(a, b), 0.0f);
    EXPECT_FLOAT_EQ(HomographyMotionModel(Matrix33d::Identity(), 1.0).sqrModelError(a, b), 0.25f);
}

TEST(FeatureTracker, NewTracksWithAndWithoutAppearance)
{
    Scene scene;
    const BlobField field;
    Camera* camera = makeCamera(scene, 0, 1.0, 200, 150, field);
    Feature* inside = addFeature(camera, {100, 70});
    Feature* nearBorder = addFeature(camera, {3, 70});
    Tracker tracker;
    tracker.scene = &scene;
    // A patch size of 5 reaches 5 pixels each way, which makes 11 x 11 = 121 samples. At x = 3
    // such a patch would start at -2, so that feature gets no track.
    tracker.featurePatchSize = 5;
    std::vector<FeatureTrack*> tracks = tracker.initializeNewTracks(camera, false);
    ASSERT_EQ(tracks.size(), 1u);
    EXPECT_EQ(tracks[0]->getInitFeature(), inside);
    EXPECT_FALSE(tracks[0]->getIsValid());
    EXPECT_EQ(tracks[0]->getAppearance().size(), 121u);
    EXPECT_FALSE(nearBorder->hasFeatureTrack()) << "its patch leaves the working image";
    EXPECT_EQ(scene.getFeatureTracks().size(), 1u);
    // Every feature tracked: nothing new. Without a patch the border feature gets its track.
    tracker.featurePatchSize = 0;
    tracks = tracker.initializeNewTracks(camera, true);
    ASSERT_EQ(tracks.size(), 1u);
    EXPECT_EQ(tracks[0]->getInitFeature(), nearBorder);
    EXPECT_TRUE(tracks[0]->getAppearance().empty());
    EXPECT_TRUE(tracker.initializeNewTracks(camera, true).empty());
}

TEST(FeatureTracker, TopUpRule)
{
    Scene scene;
    Camera* camera = scene.createCamera(0, 1.0, {0, 0, 999, 999}, 1.0f, 1.0f);
    for (int i = 0; i < 476; ++i)
        addFeature(camera, {float(i), 5});
    Tracker tracker;
    tracker.scene = &scene;
    // All 476 features get a track and one is then made golden, which leaves 475 counted. That is
    // exactly 0.95 * 500, and the detector must not run at the threshold itself.
    tracker.initializeNewTracks(camera, true);
    // One golden track: never counted.
    camera->getFeatures()[475]->getFeatureTrack()->setIsGolden(true);
    CountingDetector detector;
    EXPECT_FALSE(tracker.detectFeatures(camera, 500, 0.95f)) << "no detector";
    tracker.detector = &detector;
    EXPECT_FALSE(tracker.detectFeatures(camera, 500, 0.95f)) << "475 tracked";
    EXPECT_EQ(detector.asked, -1);
    // Removing one track leaves 474, below 475. The request is for what is missing from the full
    // target, 500 - 474 = 26, not just enough to reach the threshold.
    scene.deleteFeatureTrack(camera->getFeatures()[474]->getFeatureTrack(), false);
    EXPECT_TRUE(tracker.detectFeatures(camera, 500, 0.95f)) << "474 tracked";
    EXPECT_EQ(detector.asked, 26);
}

TEST(KeypointTracker, ExtendsAndMergesTracks)
{
    Scene scene;
    const BlobField field;
    Camera* left = makeCamera(scene, 0, 1.0, 400, 300, field);
    // The right image samples the field 6 pixels further on, so a blob at x on the left appears at
    // x - 6 on the right.
    Camera* right = makeCamera(scene, 1, 1.0, 400, 300, [&](float x, float y) { return field(x + 6.0f, y); });
    for (Camera* camera : {left, right}) {
        ScaleSpacePyramid pyramid;
        pyramid.buildImagePyramid(camera->imageMipMap);
        MultiScaleHarrisDetector().detectFeatures(camera, &pyramid, 400, false);
        KeypointDescriptorBuilder::buildDescriptors(camera, &pyramid);
    }
    KeypointTracker tracker;
    tracker.scene = &scene;
    // Only the left features get tracks here. The loop at the end of the test dereferences the
    // track of every left feature, so each of them must still have one after the update.
    tracker.initializeNewTracks(left, true);
    // A right feature on a track of its own absorbs its left feature's track.
    KeypointCameraMatcher matcher(left, right, 0.8f);
    matcher.createMatches();
    ASSERT_GT(matcher.getMatches().size(), 20u);
    Feature* absorbing = matcher.getMatches()[0]->second;
    Feature* absorbed = matcher.getMatches()[0]->first;
    // This track has to exist before the update: the matched pair then holds two different tracks,
    // which forces a merge instead of a plain extension.
    auto* own = new FeatureTrack(absorbing);
    scene.addFeatureTrack(own);
    FeatureTrack* before = absorbed->getFeatureTrack();

    tracker.updateTracks(left, right);
    EXPECT_EQ(absorbed->getFeatureTrack(), own);
    // The absorbed track is emptied but must still be readable after the merge, since its length
    // is queried through the old pointer.
    EXPECT_EQ(before->getTrackLength(), 0);
    int joined = 0, correct = 0;
    for (Feature* f : left->getFeatures())
        if (Feature* g = f->getFeatureTrack()->getFeature(right)) {
            ++joined;
            correct += std::fabs(g->getPosition().x + 6.0f - f->getPosition().x) <= 1.0f &&
                       std::fabs(g->getPosition().y - f->getPosition().y) <= 1.0f;
        }
    EXPECT_GT(joined, 20);
    // At least 80 % of the joined pairs must agree with the known shift within a pixel on each
    // axis. The division is in integers, so 21 joined pairs need 16 correct ones.
    EXPECT_GE(correct, joined * 8 / 10);
    EXPECT_TRUE(left->hasCameraMatch(right));
    EXPECT_TRUE(right->hasCameraMatch(left));
}

TEST(KeypointTracker, NoKeypointsStillRecordsTheCameraMatch)
{
    Scene scene;
    Camera* left = scene.createCamera(0, 1.0, {0, 0, 99, 99}, 1.0f, 1.0f);
    Camera* right = scene.createCamera(1, 1.0, {0, 0, 99, 99}, 1.0f, 1.0f);
    KeypointTracker tracker;
    // Neither camera has any features, yet the pair must be marked as matched in both directions.
    tracker.updateTracks(left, right);
    EXPECT_TRUE(left->hasCameraMatch(right));
    EXPECT_TRUE(right->hasCameraMatch(left));
}
