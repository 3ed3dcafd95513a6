#include "features/zkKeypointNonRigidTracker.h"

#include <geometry/zkCamera.h>
#include <geometry/zkFeature.h>
#include <geometry/zkFeatureTrack.h>
#include <geometry/zkScene.h>

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace Zelkor;
using namespace Zelkor::Geomkit;

namespace {

// Three cameras (frames 1 to 3) with one keypoint per scene point in each; a scene point has one
// descriptor, slightly disturbed in each camera. Points move by a velocity with a small, smoothly varying
// acceleration; some are thrown off their path in C.
struct ThreeFrames {
    ThreeFrames(int count, const std::vector<int>& thrown)
    {
        for (int k = 0; k < 3; ++k)
            cameras[k] = scene.createCamera(0, double(k + 1), ZkRectI{0, 0, 1919, 1079}, 1.0f, 1.0f);
        std::mt19937 random(17);
        std::uniform_real_distribution<float> u(100.0f, 1800.0f), v(100.0f, 1000.0f), unit(0.0f, 1.0f);
        std::normal_distribution<float> jitter(0.0f, 0.001f);
        for (int i = 0; i < count; ++i) {
            VectorXf descriptor(136);
            for (int d = 0; d < 136; ++d)
                descriptor(d) = unit(random);
            const GvVec2 start(u(random), v(random)), velocity(8.0f * unit(random) - 4.0f, 8.0f * unit(random) - 4.0f);
            GvVec2 acceleration(1.0f + 0.5f * std::sin(float(i)), 0.5f * std::cos(float(i)));
            if (std::find(thrown.begin(), thrown.end(), i) != thrown.end())
                acceleration += GvVec2(15.0f, 0.0f);
            const GvVec2 positions[3] = {start, start + velocity, start + velocity + velocity + acceleration};
            for (int k = 0; k < 3; ++k) {
                auto* keypoint = new Keypoint();
                keypoint->setPosition(positions[k]);
                keypoint->setCamera(cameras[k]);
                keypoint->descriptor = descriptor;
                for (int d = 0; d < 136; ++d)
                    keypoint->descriptor(d) += jitter(random);
                cameras[k]->addFeature(keypoint);
                features[k].push_back(keypoint);
            }
        }
    }

    Scene scene;
    Camera* cameras[3];
    std::vector<Feature*> features[3];
};

} // namespace

TEST(KeypointNonRigidTracker, JoinsSmoothTripletsIntoNewTracks)
{
    const std::vector<int> thrown = {3, 11, 20, 31};
    ThreeFrames frames(40, thrown);
    KeypointNonRigidTracker tracker;
    tracker.scene = &frames.scene;
    Pointainer<FeatureTriplet> triplets;
    tracker.calculateFeatureMatches(frames.cameras[0], frames.cameras[1], frames.cameras[2], triplets);
    ASSERT_EQ(triplets.size(), 40u);
    for (std::size_t i = 0; i < 40; ++i) {
        EXPECT_EQ(triplets[i]->a, frames.features[0][i]);
        EXPECT_EQ(triplets[i]->b, frames.features[1][i]);
        EXPECT_EQ(triplets[i]->c, frames.features[2][i]);
    }
    EXPECT_EQ(tracker.getValidTracks(triplets).size(), 36u);

    tracker.updateTracks(frames.cameras[0], frames.cameras[1], frames.cameras[2]);
    EXPECT_EQ(frames.scene.getFeatureTracks().size(), 36u);
    for (int i = 0; i < 40; ++i) {
        const bool off = std::find(thrown.begin(), thrown.end(), i) != thrown.end();
        const FeatureTrack* track = frames.features[0][std::size_t(i)]->getFeatureTrack();
        if (off) {
            EXPECT_EQ(track, nullptr) << i;
            continue;
        }
        ASSERT_NE(track, nullptr) << i;
        EXPECT_EQ(track->getTrackLength(), 3);
        EXPECT_EQ(frames.features[2][std::size_t(i)]->getFeatureTrack(), track);
    }
}

// Descriptors that do not agree across the three cameras, or a move beyond the limit, make no triplet.
TEST(KeypointNonRigidTracker, TripletsNeedAgreeingDescriptorsAndShortMoves)
{
    ThreeFrames frames(10, {});
    static_cast<Keypoint*>(frames.features[2][4])->descriptor.setConstant(5.0f); // no longer like its A keypoint
    KeypointNonRigidTracker tracker(0.25f, 0.004f);                            // about 4 pixels
    Pointainer<FeatureTriplet> triplets;
    tracker.calculateFeatureMatches(frames.cameras[0], frames.cameras[1], frames.cameras[2], triplets);
    for (const FeatureTriplet* t : triplets) {
        EXPECT_NE(t->a, frames.features[0][4]);
        EXPECT_LT(std::hypot(t->a->getConditionedPosition().x - t->b->getConditionedPosition().x,
                             t->a->getConditionedPosition().y - t->b->getConditionedPosition().y),
                  0.004f);
    }
    EXPECT_LT(triplets.size(), 9u);
    // The two-camera update does nothing, and no camera stops the three-camera one.
    tracker.updateTracks(frames.cameras[0], frames.cameras[1]);
    tracker.updateTracks(frames.cameras[0], nullptr, frames.cameras[2]);
    EXPECT_TRUE(frames.scene.getFeatureTracks().empty());
}

// Existing tracks grow: where a and c already have different tracks and b none, b joins c's track and a's
// track is merged into it; otherwise untracked features join c's, b's or a's track.
TEST(KeypointNonRigidTracker, ExistingTracksGrowAndMerge)
{
    ThreeFrames frames(12, {});
    auto track = [&](int camera, int i) {
        auto* t = new FeatureTrack(frames.features[camera][std::size_t(i)]);
        frames.scene.addFeatureTrack(t);
        return t;
    };
    FeatureTrack* ofA = track(0, 0);
    FeatureTrack* ofC = track(2, 0);
    FeatureTrack* ofB = track(1, 1);
    KeypointNonRigidTracker tracker;
    tracker.scene = &frames.scene;
    tracker.updateTracks(frames.cameras[0], frames.cameras[1], frames.cameras[2]);
    EXPECT_EQ(ofC->getTrackLength(), 3);
    EXPECT_EQ(ofA->getTrackLength(), 0);
    EXPECT_EQ(frames.features[0][0]->getFeatureTrack(), ofC);
    EXPECT_EQ(ofB->getTrackLength(), 3);
    EXPECT_EQ(frames.features[2][1]->getFeatureTrack(), ofB);
    // Ten new tracks and the three given ones (one of them now empty).
    EXPECT_EQ(frames.scene.getFeatureTracks().size(), 13u);
}
