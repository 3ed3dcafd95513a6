#include "SyntheticScene.h"

#include "geometry/zkBundleAdjuster.h"
#include "geometry/zkFeatureTrack.h"
#include "geometry/zkPoint3D.h"
#include "geometry/zkStructureAndMotionParameters.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>

using namespace GeometryTesting;

static_assert(BundleAdjuster::kOutlierThresholdSqr == StructureAndMotionParameters::PMODEL_SQR_DISTANCE_THRESHOLD,
              "the outlier threshold is the projective model threshold, fixed at compile time");

namespace {

// A solved pair: tracks and points for every inlier match, the right camera and the points disturbed.
struct SolvedPair : SyntheticPair {
    SolvedPair(int count, double noise, double outliers, unsigned seed, double disturbance)
        : SyntheticPair(count, noise, outliers, seed)
    {
        std::mt19937 random(seed + 1000);
        std::normal_distribution<double> jitter(0.0, 1.0);
        for (std::size_t i = 0; i < list.size(); ++i) {
            auto* track = new FeatureTrack(list[i]->first);
            track->addFeature(list[i]->second, 1.0f);
            scene.addFeatureTrack(track);
            const Vector4d& X = points[i];
            const GvVec4 moved(float(X(0) + disturbance * jitter(random)), float(X(1) + disturbance * jitter(random)),
                               float(X(2) + 10.0 * disturbance * jitter(random)), 1.0f);
            scene.addPoint3D(new Point3D(track, moved));
        }
        Matrix34d P = right->getProjectionMatrix().getMatrix();
        P(0, 3) += 1500.0 * disturbance;
        P(1, 3) -= 900.0 * disturbance;
        right->setProjectionMatrix(P);
        state.scene = &scene;
    }

    double pixelError() const
    {
        std::vector<Point3D*> all(scene.getPoints3D().begin(), scene.getPoints3D().end());
        return scene.computeReprojectionError(all);
    }

    StructureAndMotionState state;
};

} // namespace

struct AdjustmentCase {
    const char* name;
    double noise;
    double outliers;
    int points;
    double errorBound; // pixels
};

class BundleAdjustment : public ::testing::TestWithParam<AdjustmentCase> {};

TEST_P(BundleAdjustment, ReducesTheReprojectionErrorToTheNoiseLevel)
{
    SolvedPair pair(GetParam().points, GetParam().noise, GetParam().outliers, 3, 0.01);
    std::vector<Point3D*> inliers;
    for (std::size_t i = 0; i < pair.list.size(); ++i)
        if (!pair.outlier[i])
            inliers.push_back(pair.list[i]->first->getPoint3D());
    const double before = pair.scene.computeReprojectionError(inliers);
    BundleAdjust(&pair.state, true);
    const double after = pair.scene.computeReprojectionError(inliers);
    EXPECT_LT(after, before / 5.0);
    // The RMS pixel error of the inliers of a two-view fit ends at the noise put in (outliers, down-weighted
    // but not removed, pull it up a little).
    EXPECT_LT(after, std::max(0.05, GetParam().errorBound));
    for (const Point3D* point : pair.scene.getPoints3D())
        EXPECT_TRUE(point->getSignCorrect());
}

INSTANTIATE_TEST_SUITE_P(Cases, BundleAdjustment,
                         ::testing::Values(AdjustmentCase{"Exact", 0.0, 0.0, 60, 0.0},
                                           AdjustmentCase{"HalfPixelNoise", 0.5, 0.0, 100, 0.5},
                                           AdjustmentCase{"WithOutliers", 0.5, 0.1, 100, 1.0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BundleAdjustmentFailures, NothingToAdjustChangesNothing)
{
    SolvedPair pair(20, 0.5, 0.0, 5, 0.01);
    const Matrix34d before = pair.right->getProjectionMatrix().getMatrix();
    // No camera with a projection.
    pair.left->resetProjections();
    pair.right->resetProjections();
    BundleAdjust(&pair.state, true);
    EXPECT_FALSE(pair.right->getProjectionMatrix().isSet());
    StructureAndMotionState empty;
    BundleAdjust(&empty, true);
    (void)before;
}

// A point on a camera's principal plane has no image: the error is not finite, so no step is accepted and
// nothing moves.
TEST(BundleAdjustmentFailures, ANonFiniteErrorAcceptsNoStep)
{
    SolvedPair pair(20, 0.5, 0.0, 7, 0.01);
    Point3D* point = pair.scene.getPoints3D()[0];
    point->setPosition(GvVec4(1.0f, 1.0f, 0.0f, 1.0f)); // z = 0: on the left camera's principal plane
    const Matrix34d right = pair.right->getProjectionMatrix().getMatrix();
    const GvVec4 other = pair.scene.getPoints3D()[1]->getPosition();
    BundleAdjust(&pair.state, true);
    EXPECT_EQ(pair.right->getProjectionMatrix().getMatrix(), right);
    EXPECT_EQ(pair.scene.getPoints3D()[1]->getPosition(), other);
}

// A survey point weighs ten times more and does not move.
TEST(BundleAdjustmentFailures, SurveyPointsStayWhereTheyAre)
{
    SolvedPair pair(40, 0.5, 0.0, 9, 0.01);
    Point3D* survey = pair.scene.getPoints3D()[0];
    survey->setIsSurveyPoint(true);
    const GvVec4 fixed = survey->getPosition();
    const double before = pair.pixelError();
    BundleAdjust(&pair.state, true);
    EXPECT_EQ(survey->getPosition(), fixed);
    EXPECT_LT(pair.pixelError(), before);
}

TEST(BundleAdjustmentFailures, NodalAdjustmentKeepsTheCentresAtTheOrigin)
{
    SolvedPair pair(40, 0.0, 0.0, 13, 0.0);
    // Cameras rotating about the origin: the right camera turned, at the same centre.
    pair.right->setProjectionMatrix(pixelProjection(-3.0, 1.0, Vector3d(0, 0, 0)));
    pair.state.cameraMotion = 0;
    BundleAdjust(&pair.state, true);
    EXPECT_EQ(pair.right->getProjectionMatrix().getMatrix().col(3), Vector3d::Zero());
}

namespace {

// Cameras along a path (frame k + 1, view 0), one track and one valid point per scene point; camera k sees
// the first seen[k] points. The points and the last camera are disturbed.
struct CameraPath {
    explicit CameraPath(const std::vector<int>& seen, int count)
    {
        std::mt19937 random(21);
        std::uniform_real_distribution<double> x(-2.0, 2.0), y(-1.2, 1.2), z(8.0, 14.0);
        std::normal_distribution<double> jitter(0.0, 1.0);
        for (std::size_t k = 0; k < seen.size(); ++k) {
            cameras.push_back(scene.createCamera(0, double(k + 1), kBox, 1.0f, 1.0f));
            cameras.back()->setProjectionMatrix(pixelProjection(-0.5 * double(k), 0.0, Vector3d(0.2 * double(k), 0.0, 0.0)));
        }
        for (int i = 0; i < count; ++i) {
            const Vector4d X(x(random), y(random), z(random), 1.0);
            FeatureTrack* track = nullptr;
            for (std::size_t k = 0; k < seen.size(); ++k) {
                if (i >= seen[k])
                    continue;
                const Vector3d p = cameras[k]->getProjectionMatrix().getMatrix() * X;
                Feature* feature = addFeature(cameras[k], GvVec2(float(p(0) / p(2)), float(p(1) / p(2))));
                if (track)
                    track->addFeature(feature, 1.0f);
                else
                    scene.addFeatureTrack(track = new FeatureTrack(feature));
            }
            const GvVec4 moved(float(X(0) + 0.01 * jitter(random)), float(X(1) + 0.01 * jitter(random)),
                               float(X(2) + 0.1 * jitter(random)), 1.0f);
            scene.addPoint3D(new Point3D(track, moved));
        }
        Matrix34d P = cameras.back()->getProjectionMatrix().getMatrix();
        P(0, 3) += 15.0;
        P(1, 3) -= 9.0;
        cameras.back()->setProjectionMatrix(P);
        state.scene = &scene;
        state.verbose = true;
    }

    // The line "Bundle-adjust cameras: window total points" of an adjustment around the last camera.
    std::string adjust(const std::set<Camera*>& fixed)
    {
        testing::internal::CaptureStderr();
        SequentialBundleAdjust(&state, cameras.back(), fixed);
        const std::string text = testing::internal::GetCapturedStderr();
        const std::size_t at = text.find("Bundle-adjust cameras:");
        return at == std::string::npos ? std::string() : text.substr(at, text.find('\n', at) - at);
    }

    double cameraError(const Camera* camera) const
    {
        std::vector<Point3D*> seenPoints;
        for (const Feature* feature : camera->getFeatures())
            seenPoints.push_back(feature->getPoint3D());
        return scene.computeReprojectionError(seenPoints);
    }

    Scene scene;
    std::vector<Camera*> cameras;
    StructureAndMotionState state;
};

} // namespace

// The window is the cameras seeing (nearly) every point of the new camera, less the fixed ones; cameras
// seeing more than a quarter of the window's points constrain it without moving.
TEST(SequentialBundleAdjustment, AdjustsTheWindowAgainstItsConstraintCameras)
{
    CameraPath path({40, 40, 80, 80, 80}, 80);
    std::vector<Matrix34d> before;
    for (const Camera* camera : path.cameras)
        before.push_back(camera->getProjectionMatrix().getMatrix());
    const double error = path.cameraError(path.cameras.back());
    EXPECT_EQ(path.adjust({path.cameras[2]}), "Bundle-adjust cameras: 2 window: 5 points: 80");
    for (int k : {0, 1, 2})
        EXPECT_EQ(path.cameras[std::size_t(k)]->getProjectionMatrix().getMatrix(), before[std::size_t(k)]) << k;
    EXPECT_NE(path.cameras[4]->getProjectionMatrix().getMatrix(), before[4]);
    EXPECT_LT(path.cameraError(path.cameras.back()), error / 10.0);
    for (const Point3D* point : path.scene.getPoints3D())
        EXPECT_TRUE(point->getSignCorrect());
}

// With more constraint candidates than three times the window (at least 3), those sharing at least as
// many points as the candidate at that rank join: here the ranks 9 and 10 tie.
TEST(SequentialBundleAdjustment, TheBestConnectedConstraintsJoinWhenThereAreTooMany)
{
    // Camera order: 12 candidates (85 .. 30 points of 100), one camera at 25 (not above a quarter), and the
    // new camera last, alone in its window.
    CameraPath path({85, 80, 75, 70, 65, 60, 55, 50, 45, 40, 40, 30, 25, 100}, 100);
    EXPECT_EQ(path.adjust({}), "Bundle-adjust cameras: 1 window: 12 points: 100");
}

TEST(SequentialBundleAdjustment, ACameraWithoutPointsChangesNothing)
{
    CameraPath path({30, 30, 30}, 30);
    Camera* lonely = path.scene.createCamera(1, 9.0, kBox, 1.0f, 1.0f);
    lonely->setProjectionMatrix(leftProjection());
    const GvVec4 kept = path.scene.getPoints3D()[0]->getPosition();
    testing::internal::CaptureStderr();
    SequentialBundleAdjust(&path.state, lonely, {});
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(path.scene.getPoints3D()[0]->getPosition(), kept);
    EXPECT_EQ(lonely->getProjectionMatrix().getMatrix(), leftProjection());
    for (const Point3D* point : path.scene.getPoints3D())
        EXPECT_TRUE(point->getSignCorrect());
}

// Metric cameras (focal length, rotation vector, centre) of either sign convention: the rig's pixel
// cameras have K22 = +1, so the rotation factor of their decomposition (K22 = -1) is improper until the
// matrix's sign is flipped.
TEST(BundleAdjustmentMetric, ReducesTheErrorWithMetricCameras)
{
    for (bool nodal : {false, true}) {
        SolvedPair pair(80, 0.3, 0.0, 17, 0.005);
        if (nodal) {
            for (std::size_t i = 0; i < pair.list.size(); ++i) {
                const Vector4d& X = pair.points[i];
                const Vector3d x = pixelProjection(-3.0, 1.0, Vector3d::Zero()) * X;
                pair.list[i]->second->setPosition(GvVec2(float(x(0) / x(2)), float(x(1) / x(2))));
            }
            Matrix34d P = pixelProjection(-2.9, 1.0, Vector3d::Zero());
            pair.right->setProjectionMatrix(P);
            for (Point3D* point : pair.scene.getPoints3D()) {
                const GvVec4 X = point->getPosition();
                point->setPosition(GvVec4(X.x, X.y, X.z, 0.0f)); // directions
            }
        }
        pair.state.metric = true;
        pair.state.cameraMotion = nodal ? 0 : 1;
        const double before = pair.pixelError();
        BundleAdjust(&pair.state, true);
        EXPECT_LT(pair.pixelError(), before) << (nodal ? "nodal" : "general");
        EXPECT_LT(pair.pixelError(), 1.0) << (nodal ? "nodal" : "general");
    }
}
