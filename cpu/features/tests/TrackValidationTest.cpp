#include "features/zkFeatureTracker.h"

#include <geometry/zkCamera.h>
#include <geometry/zkFeature.h>
#include <geometry/zkFeatureTrack.h>
#include <geometry/zkProjectionMatrix.h>
#include <geometry/zkScene.h>

#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <random>

using namespace Zelkor;
using namespace Zelkor::Geomkit;

namespace {

const ZkRectI kBox{0, 0, 1919, 1079};

class Tracker : public FeatureTracker {
public:
    explicit Tracker(Scene* s) { scene = s; }
    void updateTracks(Camera*, Camera*) override {}
};

// Cameras of one view at frames 1, 2, ... and tracks across them; each track is built from one position
// per camera (a track misses the cameras after its positions run out).
struct TrackedScene {
    explicit TrackedScene(int cameraCount)
    {
        for (int k = 0; k < cameraCount; ++k)
            cameras.push_back(scene.createCamera(0, double(k + 1), kBox, 1.0f, 1.0f));
    }

    FeatureTrack* addTrack(const std::vector<GvVec2>& positions)
    {
        FeatureTrack* track = nullptr;
        for (std::size_t k = 0; k < positions.size(); ++k) {
            auto* feature = new Feature();
            feature->setPosition(positions[k]);
            feature->setCamera(cameras[k]);
            cameras[k]->addFeature(feature);
            if (track)
                track->addFeature(feature, 1.0f);
            else
                scene.addFeatureTrack(track = new FeatureTrack(feature));
        }
        return track;
    }

    bool inScene(const FeatureTrack* track) const
    {
        return std::find(scene.getFeatureTracks().begin(), scene.getFeatureTracks().end(), track) !=
               scene.getFeatureTracks().end();
    }

    Scene scene;
    std::vector<Camera*> cameras;
};

// Pixel projection of a camera at (x, 0, 0) turned by a yaw (degrees), focal 1500 px.
Matrix34d projection(double x, double yawDegrees)
{
    Matrix33d K;
    K << 1500.0, 0.0, 960.0, 0.0, 1500.0, 540.0, 0.0, 0.0, 1.0;
    const Matrix33d R(Eigen::AngleAxisd(yawDegrees * M_PI / 180.0, Eigen::Vector3d::UnitY()).toRotationMatrix());
    return ProjectionMatrix::metricMatrix(K, R, Vector3d(x, 0.0, 0.0));
}

GvVec2 image(const Matrix34d& P, const Vector4d& X)
{
    const Vector3d x = P * X;
    return {float(x(0) / x(2)), float(x(1) / x(2))};
}

} // namespace

TEST(TrackValidation, DeleteInvalidTracksSparesTheNewestFrameUnlessAllAreAsked)
{
    TrackedScene s(2);
    FeatureTrack* valid = s.addTrack({{10, 10}, {12, 10}});
    FeatureTrack* endsNewest = s.addTrack({{20, 20}, {22, 20}});
    FeatureTrack* endsEarlier = s.addTrack({{30, 30}});
    FeatureTrack* golden = s.addTrack({{40, 40}});
    for (FeatureTrack* track : {endsNewest, endsEarlier, golden})
        track->setValid(false);
    golden->setIsGolden(true);
    Tracker tracker(&s.scene);

    tracker.deleteInvalidTracks(false);
    EXPECT_TRUE(s.inScene(valid));
    EXPECT_TRUE(s.inScene(endsNewest));
    EXPECT_FALSE(s.inScene(endsEarlier));
    EXPECT_TRUE(s.inScene(golden));
    EXPECT_EQ(s.cameras[0]->getFeatures().size(), 3u); // the deleted track's feature went too
    tracker.deleteInvalidTracks(true);
    EXPECT_FALSE(s.inScene(endsNewest));
    EXPECT_TRUE(s.inScene(golden));
    EXPECT_EQ(s.scene.getFeatureTracks().size(), 2u);
    EXPECT_EQ(s.cameras[0]->getFeatures().size(), 2u);
    EXPECT_EQ(s.cameras[1]->getFeatures().size(), 1u);
    Scene empty;
    Tracker(&empty).deleteInvalidTracks(true);
}

// Three frames of a camera moving sideways over a volume of points; ten tracks have a wrong feature at
// one end. Forward from the first frame (the model estimated from the tracks), the wrong feature at frame 3
// leaves its track, which starts at the judged frame; backward from frame 3 (the model from the cameras'
// projections), a wrong initial feature makes its track invalid, unless the track is golden.
TEST(TrackValidation, ValidateTracksJudgesTracksAgainstTheFarthestSharedCamera)
{
    for (bool forward : {true, false}) {
        TrackedScene s(3);
        const Matrix34d P[3] = {projection(0.0, 0.0), projection(0.3, -1.0), projection(0.6, -2.0)};
        for (int k = 0; k < 3; ++k)
            s.cameras[std::size_t(k)]->setProjectionMatrix(P[k]);
        std::mt19937 random(5);
        std::uniform_real_distribution<double> x(-3.0, 3.0), y(-1.6, 1.6), z(6.0, 15.0), u(0.0, 1920.0), v(0.0, 1080.0);
        std::vector<FeatureTrack*> tracks;
        for (int i = 0; i < 60; ++i) {
            const double depth = z(random);
            const Vector4d X(x(random) * depth / 10.0, y(random) * depth / 10.0, depth, 1.0);
            std::vector<GvVec2> positions = {image(P[0], X), image(P[1], X), image(P[2], X)};
            if (i % 6 == 0)
                positions[forward ? 2 : 0] = GvVec2(float(u(random)), float(v(random)));
            tracks.push_back(s.addTrack(positions));
            tracks.back()->setValid(false);
        }
        // A golden track takes part in the estimate as a user match, so only the cameras' model may meet a
        // wrong one.
        const int golden = forward ? 7 : 6;
        tracks[std::size_t(golden)]->setIsGolden(true);
        Tracker tracker(&s.scene);
        tracker.useCameraProjections = !forward;
        tracker.validateTracks(s.cameras[forward ? 0 : 2], forward);
        for (int i = 0; i < 60; ++i) {
            const FeatureTrack* track = tracks[std::size_t(i)];
            const bool wrong = i % 6 == 0 && i != golden;
            SCOPED_TRACE(testing::Message() << (forward ? "forward " : "backward ") << i);
            EXPECT_EQ(track->getIsValid(), !wrong);
            // Forward, the wrong feature left the track, still in its camera (only the judged camera is
            // swept).
            EXPECT_EQ(track->getTrackLength(), wrong && forward ? 2 : 3);
        }
        EXPECT_EQ(s.cameras[2]->getFeatures().size(), 60u);
    }
}

TEST(TrackValidation, ValidateTracksNeedsANeighbourInTheDirection)
{
    TrackedScene s(2);
    FeatureTrack* track = s.addTrack({{10, 10}, {12, 10}});
    track->setValid(false);
    Tracker tracker(&s.scene);
    tracker.validateTracks(s.cameras[1], true);
    tracker.validateTracks(s.cameras[0], false);
    Scene other;
    Camera* stranger = other.createCamera(0, 1.0, kBox, 1.0f, 1.0f);
    tracker.validateTracks(stranger, true);
    EXPECT_FALSE(track->getIsValid());
    EXPECT_EQ(track->getTrackLength(), 2);
}

// Features moving at a constant velocity over frames 1 to 3 with half a pixel of noise; five break the
// pace at frame 3 by 20 pixels and leave their tracks, unless the track is golden.
TEST(TrackValidation, ValidateTemporalTracksRemovesFeaturesThatBreakTheirPace)
{
    TrackedScene s(3);
    s.cameras[1]->addCameraMatch(s.cameras[0]);
    s.cameras[1]->addCameraMatch(s.cameras[2]);
    std::mt19937 random(3);
    std::uniform_real_distribution<float> u(100.0f, 1800.0f), v(100.0f, 1000.0f), velocity(-6.0f, 6.0f);
    std::normal_distribution<float> noise(0.0f, 0.5f);
    std::vector<FeatureTrack*> tracks;
    for (int i = 0; i < 60; ++i) {
        const GvVec2 start(u(random), v(random)), step(velocity(random), velocity(random));
        GvVec2 last = start + step + step + GvVec2(noise(random), noise(random));
        if (i % 12 == 5)
            last += GvVec2(20.0f, -3.0f);
        tracks.push_back(s.addTrack({start, start + step, last}));
    }
    tracks[17]->setIsGolden(true);
    Tracker tracker(&s.scene);
    tracker.validateTemporalTracks(s.cameras[1], s.cameras[2], 0.33f);
    for (int i = 0; i < 60; ++i) {
        const bool removed = i % 12 == 5 && i != 17;
        EXPECT_EQ(tracks[std::size_t(i)]->getTrackLength(), removed ? 2 : 3) << i;
    }
    // The removed features were deleted from the current camera.
    EXPECT_EQ(s.cameras[2]->getFeatures().size(), 56u);
    // A rate too small to reject anything changes nothing.
    tracker.validateTemporalTracks(s.cameras[1], s.cameras[2], 0.01f);
    EXPECT_EQ(s.cameras[2]->getFeatures().size(), 56u);
}

// A smooth motion field (a zoom about the centre plus half a pixel of noise) in which six features move
// 8 pixels off the field: they leave their tracks; the others keep theirs.
TEST(TrackValidation, ValidateSmoothTracksRemovesFeaturesMovingAgainstTheirNeighbours)
{
    TrackedScene s(2);
    std::mt19937 random(11);
    std::normal_distribution<float> noise(0.0f, 0.5f);
    std::vector<FeatureTrack*> tracks;
    std::vector<bool> off;
    for (int row = 0; row < 10; ++row)
        for (int column = 0; column < 12; ++column) {
            const GvVec2 p(100.0f + 150.0f * float(column), 80.0f + 100.0f * float(row));
            GvVec2 moved(960.0f + (p.x - 960.0f) * 1.01f + noise(random), 540.0f + (p.y - 540.0f) * 1.01f + noise(random));
            const bool isOff = (row * 12 + column) % 20 == 7;
            if (isOff)
                moved += GvVec2(8.0f, 0.0f);
            tracks.push_back(s.addTrack({p, moved}));
            off.push_back(isOff);
        }
    Tracker tracker(&s.scene);
    tracker.validateSmoothTracks(s.cameras[0], s.cameras[1], 0.33f);
    for (std::size_t i = 0; i < tracks.size(); ++i)
        EXPECT_EQ(tracks[i]->getTrackLength(), off[i] ? 1 : 2) << i;
    EXPECT_EQ(s.cameras[1]->getFeatures().size(), 114u);
}
