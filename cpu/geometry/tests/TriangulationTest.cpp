/*
 * Checks triangulation and back-projection by a round trip: a known point is projected through
 * known cameras, and the code under test has to recover it from the images. viewsOf supplies
 * conditioned projections and observations for the linear and refined solvers, SyntheticPair
 * supplies features for the track-based calls, and the ray tests use pixel projections directly.
 * Homogeneous results have a free scale, so they go through euclidean before being compared with
 * the known point. Image positions are stored as float, which limits how closely even a noise-free
 * point can be recovered.
 */
#include "SyntheticScene.h"

#include "geometry/zkBackProjector.h"
#include "geometry/zkFeatureTrack.h"
#include "geometry/zkPoint3D.h"
#include "geometry/zkPoint3DUpdater.h"
#include "geometry/zkStructureAndMotionParameters.h"

#include <Eigen/Dense>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

using namespace GeometryTesting;

namespace {

constexpr float kThreshold = StructureAndMotionParameters::PMODEL_SQR_DISTANCE_THRESHOLD;

// Three conditioned cameras and the conditioned images of a point in them.
struct Views {
    // Both lists run in parallel, one entry per camera, and hold copies, so they outlive the scene
    // that viewsOf takes them from.
    std::vector<Matrix34d> projections;
    std::vector<GvVec2> observations;
};

Views viewsOf(const Vector4d& X, double noiseConditioned, unsigned seed)
{
    Scene scene;
    Views views;
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0.0, 1.0);
    for (const Matrix34d& P : {leftProjection(), rightProjection(), pixelProjection(2.0, -1.0, Vector3d(-0.4, 0.2, 0.1))}) {
        // The camera serves only to turn a pixel projection into its conditioned form. All three
        // can therefore share view 0 and frame 1: nothing looks them up afterwards.
        Camera* camera = scene.createCamera(0, 1.0, kBox, 1.0f, 1.0f);
        camera->setProjectionMatrix(P);
        const Matrix34d& C = camera->getConditionedProjectionMatrix().getMatrix();
        const Vector3d x = C * X;
        views.projections.push_back(C);
        views.observations.push_back(GvVec2(float(x(0) / x(2) + noiseConditioned * noise(random)),
                                            float(x(1) / x(2) + noiseConditioned * noise(random))));
    }
    return views;
}

// Dividing by w removes the free scale and sign of a homogeneous point: (2, 4, 6, 2) and (-1, -2,
// -3, -1) both become (1, 2, 3). w must not be 0, so a point at infinity cannot be passed.
Vector3d euclidean(const GvVec4& X)
{
    return Vector3d(X.x, X.y, X.z) / double(X.w);
}

} // namespace

TEST(Triangulation, TheLinearSolutionReproducesAnExactPoint)
{
    const Vector4d X(0.7, -0.4, 9.0, 1.0);
    const Views views = viewsOf(X, 0.0, 1);
    GvVec4 found;
    const float error = Point3DUpdater::triangulatePoint3DLinear(found, views.projections, views.observations, true);
    EXPECT_NEAR((euclidean(found) - X.head<3>()).norm(), 0.0, 1e-3);
    EXPECT_LT(error, 1e-10f);
    Point3DUpdater updater(kThreshold);
    updater.update(found, views.projections, views.observations, 1.0f, false);
    EXPECT_TRUE(updater.getAccepted());
}

struct RefinementCase {
    const char* name;
    bool fast;
};

class TriangulationRefinement : public ::testing::TestWithParam<RefinementCase> {};

// From a noisy linear start, the refinement's answered error is the error of its answered position, and no
// larger than the start's.
TEST_P(TriangulationRefinement, AnswersThePositionOfItsError)
{
    for (unsigned seed = 0; seed < 20; ++seed) {
        const Views views = viewsOf(Vector4d(0.3, 0.2, 8.0, 1.0), 2e-3, seed);
        GvVec4 X;
        // X is result and input in turn: the linear solution written here is the start that the
        // refinement below replaces with its own position.
        const float linear = Point3DUpdater::triangulatePoint3DLinear(X, views.projections, views.observations, true);
        const float refined = GetParam().fast
                                  ? Point3DUpdater::triangulatePoint3DNonlinearFast(X, views.projections, views.observations)
                                  : Point3DUpdater::triangulatePoint3DNonlinear(X, views.projections, views.observations, true);
        // The error is recomputed on a copy, so X stays as the refinement left it for the length
        // check further down.
        GvVec4 copy = X;
        Point3DUpdater check(kThreshold);
        check.update(copy, views.projections, views.observations, 1.0f, false);
        EXPECT_NEAR(refined, check.getMeanError(), 1e-3f * check.getMeanError() + 1e-12f) << "seed " << seed;
        // The factor leaves room for float rounding when the refinement can hardly improve on its
        // start.
        EXPECT_LE(refined, linear * 1.0001f) << "seed " << seed;
        // The refined position comes back as a homogeneous vector of unit length, not with w = 1.
        // For a point near (0.3, 0.2, 8, 1), whose length is about 8.07, the magnitude of w is
        // then about 0.124.
        EXPECT_NEAR(std::sqrt(X.x * X.x + X.y * X.y + X.z * X.z + X.w * X.w), 1.0f, 1e-5f);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, TriangulationRefinement,
                         ::testing::Values(RefinementCase{"LevenbergMarquardt", false}, RefinementCase{"GaussNewton", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Triangulation, FeaturesNeedATrackWithTwoViewsAndGoldenFeaturesAreAccepted)
{
    SyntheticPair pair(3, 0.0, 0.0, 5);
    Point3DUpdater updater(kThreshold);
    const Matrix34d& P = pair.left->getConditionedProjectionMatrix().getMatrix();
    // The feature belongs to no track yet, so there is no second view to intersect with: the call
    // fails and the position is the default one.
    EXPECT_FALSE(updater.triangulatePoint3D(pair.list[0]->first, P, false));
    EXPECT_EQ(updater.getPosition(), GvVec4());

    auto* track = new FeatureTrack(pair.list[0]->first);
    track->addFeature(pair.list[0]->second, 1.0f);
    pair.scene.addFeatureTrack(track);
    ASSERT_TRUE(updater.triangulatePoint3D(pair.list[0]->first, P, false));
    EXPECT_TRUE(updater.getAccepted());
    EXPECT_NEAR((euclidean(updater.getPosition()) - pair.points[0].head<3>()).norm(), 0.0, 0.05);
    // Only keyframe cameras: the right one is not, so one view is left.
    EXPECT_FALSE(updater.triangulatePoint3D(pair.list[0]->first, P, true));

    // A feature far off its epipolar line: refused unless golden.
    pair.list[0]->second->setPosition(pair.list[0]->second->getPosition() + GvVec2(0.0f, 60.0f));
    // The return value and getAccepted answer different questions. Moving the feature by 60 pixels
    // still leaves two views, so a position is computed and the call returns true, but its error
    // is too large to be accepted. The golden flag changes only that verdict, not the features.
    ASSERT_TRUE(updater.triangulatePoint3D(pair.list[0]->first, P, false));
    EXPECT_FALSE(updater.getAccepted());
    track->setIsGolden(true);
    ASSERT_TRUE(updater.triangulatePoint3D(pair.list[0]->first, P, false));
    EXPECT_TRUE(updater.getAccepted());
    // The linear form accepts up to 1.333 times the threshold.
    EXPECT_GT(updater.triangulationAccuracy(pair.list[0]->first, P, false), 0.0f);
}

TEST(Triangulation, TwoRaysMeetAtTheirPoint)
{
    const ProjectionMatrix left(leftProjection()), right(rightProjection());
    const Vector4d X(0.4, -0.3, 7.0, 1.0);
    const Vector3d x1 = leftProjection() * X, x2 = rightProjection() * X;
    // The pseudo-inverse A of a projection P with full row rank satisfies P A = I, so A x is a
    // point that projects to x. Together with the camera centre it fixes the viewing ray of x.
    const Matrix43d A1 = Eigen::MatrixXd(leftProjection()).completeOrthogonalDecomposition().pseudoInverse();
    const Matrix43d A2 = Eigen::MatrixXd(rightProjection()).completeOrthogonalDecomposition().pseudoInverse();
    const VectorXd& c1 = left.getCentre();
    const VectorXd& c2 = right.getCentre();
    Vector3d found;
    Point3DUpdater::triangulatePoint3DTwoView(found, A1, A2, Vector3d(c1(0), c1(1), c1(2)),
                                              Vector3d(c2(0), c2(1), c2(2)), x1 / x1(2), x2 / x2(2));
    // The left centre is the origin, where the pseudo-inverse's ray point has no fourth value.
    EXPECT_TRUE(found.isApprox(X.head<3>(), 1e-6)) << found.transpose();
    // The same pair in swapped order, so that the camera at the origin is also tried as the second
    // one.
    Point3DUpdater::triangulatePoint3DTwoView(found, A2, A1, Vector3d(c2(0), c2(1), c2(2)),
                                              Vector3d(c1(0), c1(1), c1(2)), x2 / x2(2), x1 / x1(2));
    EXPECT_TRUE(found.isApprox(X.head<3>(), 1e-6)) << found.transpose();
    // A point so far away that the cosine of the rays' angle rounds to 1.
    const Vector4d far(4e7, -3e7, 1e8, 1.0);
    // The rays meet at about 4e-9 radians, so their cosine differs from 1 by roughly 9e-18, far
    // below what a double can resolve next to 1. A method relying on that cosine would take them
    // for parallel.
    const Vector3d y1 = leftProjection() * far, y2 = rightProjection() * far;
    Point3DUpdater::triangulatePoint3DTwoView(found, A1, A2, Vector3d(c1(0), c1(1), c1(2)),
                                              Vector3d(c2(0), c2(1), c2(2)), y1 / y1(2), y2 / y2(2));
    // isApprox compares relative to the length of the vectors, so 1e-2 means one percent of a
    // distance of about 1.1e8.
    EXPECT_TRUE(found.isApprox(far.head<3>(), 1e-2)) << found.transpose();
    const BackProjector a(left), b(right);
    const GvVec2 p1(float(x1(0) / x1(2)), float(x1(1) / x1(2))), p2(float(x2(0) / x2(2)), float(x2(1) / x2(2)));
    const GvVec3 meet = a.intersectRays(p1, p2, b);
    EXPECT_NEAR(meet.x, 0.4, 1e-3);
    EXPECT_NEAR(meet.y, -0.3, 1e-3);
    EXPECT_NEAR(meet.z, 7.0, 1e-2);
    // The depth is the distance from the centre along the ray, not the z value: 7.018 against 7.0.
    // The tolerance of 0.01 is small enough to tell them apart.
    EXPECT_NEAR(a.getRayIntersectionDepth(p1, p2, b), X.head<3>().norm(), 1e-2);
}

TEST(BackProjector, InverseDepthsAndRays)
{
    const ProjectionMatrix P(leftProjection());
    const BackProjector back(P);
    const GvVec3 onAxis = back.backProject(GvVec2(960.0f, 540.0f), 0.5);
    EXPECT_NEAR(onAxis.x, 0.0, 1e-6);
    EXPECT_NEAR(onAxis.y, 0.0, 1e-6);
    // An inverse depth of 0.5 is a depth of 2; the check leaves open on which side of the camera
    // the point falls.
    EXPECT_NEAR(std::fabs(onAxis.z), 2.0, 1e-6);
    // Inverse depth 0 is infinitely far away, which three plain coordinates cannot express; the
    // homogeneous form below can, with a fourth value of 0.
    EXPECT_FALSE(std::isfinite(back.backProject(GvVec2(960.0f, 540.0f), 0.0).z));
    // The homogeneous form: the same point, and the ray's point at infinity for an inverse depth of 0.
    const Vector4d homogeneous = back.backProjectHomogeneous(GvVec2(100.0f, 900.0f), 0.25);
    const GvVec3 point = back.backProject(GvVec2(100.0f, 900.0f), 0.25);
    EXPECT_TRUE((homogeneous.head<3>() / homogeneous(3)).isApprox(Vector3d(point.x, point.y, point.z), 1e-6));
    const Vector4d atInfinity = back.backProjectHomogeneous(GvVec2(100.0f, 900.0f), 0.0);
    EXPECT_EQ(atInfinity(3), 0.0);
    const Vector3d towards = (Vector3d(point.x, point.y, point.z) - back.getCentre()).normalized();
    // A direction at infinity may come with either sign, so only the absolute cosine has to be 1.
    EXPECT_NEAR(std::fabs(atInfinity.head<3>().normalized().dot(towards)), 1.0, 1e-9);
    // A ray point is always in front of the camera (along the principal axis).
    const GvVec3 ahead = back.backProjectRay(GvVec2(100.0f, 900.0f), 5.0);
    // The left camera's centre is the origin, so the point itself is the vector from the centre:
    // its dot product with the axis shows the side, and its length is the requested distance of 5.
    EXPECT_GT(Vector3d(ahead.x, ahead.y, ahead.z).dot(back.getAxis()), 0.0);
    EXPECT_NEAR(Vector3d(ahead.x, ahead.y, ahead.z).norm(), 5.0, 1e-5);
    // The axis point at depth 4 on the plane z = 4.
    const GvVec3 onPlane = back.intersectRayWithPlane(GvVec2(960.0f, 540.0f), Zelkor::Geometry::Plane{0, 0, 1, -4});
    EXPECT_NEAR(onPlane.z, 4.0, 1e-5);
}

// A point seen by three tracks (views 0, 1, 2) at frame 1 and by two of them at frame 2, where the cameras
// have moved; a fourth track has no feature at frame 2.
TEST(MultiTrackPoint3D, TriangulateFrameUsesTheFeaturesOfThatFrameOnly)
{
    Scene scene;
    const Vector4d X(0.6, -0.2, 8.0, 1.0);
    const Matrix34d frame1[3] = {leftProjection(), rightProjection(), pixelProjection(2.0, -1.0, Vector3d(-0.4, 0.2, 0.1))};
    const Matrix34d frame2[2] = {pixelProjection(1.0, 0.0, Vector3d(0.1, 0.0, 0.5)),
                                 pixelProjection(-2.0, 1.0, Vector3d(0.6, 0.0, 0.5))};
    // Creates the camera of one view and frame and returns a feature at the exact image of X, up
    // to float rounding. Each view and frame pair is used once.
    auto observe = [&](int view, double frame, const Matrix34d& P) {
        Camera* camera = scene.createCamera(view, frame, kBox, 1.0f, 1.0f);
        camera->setProjectionMatrix(P);
        const Vector3d x = P * X;
        return addFeature(camera, GvVec2(float(x(0) / x(2)), float(x(1) / x(2))));
    };
    std::vector<FeatureTrack*> tracks;
    for (int view = 0; view < 3; ++view) {
        auto* track = new FeatureTrack(observe(view, 1.0, frame1[view]));
        if (view < 2)
            track->addFeature(observe(view, 2.0, frame2[view]), 1.0f);
        scene.addFeatureTrack(track);
        tracks.push_back(track);
    }
    auto* point = new MultiTrackPoint3D(tracks[0]);
    scene.addPoint3D(point);
    point->addFeatureTrack(tracks[1]);
    point->addFeatureTrack(tracks[2]);

    for (int frame : {1, 2}) {
        // Position and error start at values that cannot pass the checks, so a call that returned
        // true without writing them would be noticed.
        point->setPosition(GvVec4(0.0f, 0.0f, 0.0f, 0.0f));
        float error = -1.0f;
        ASSERT_TRUE(point->triangulateFrame(error, frame)) << frame;
        EXPECT_TRUE(euclidean(point->getPosition()).isApprox(X.head<3>(), 1e-4)) << frame;
        // Positions rounded to a thousandth of a pixel.
        EXPECT_GE(error, 0.0f);
        EXPECT_LT(error, 1e-11f) << frame;
    }
    // A feature at a non-finite position does not count: frame 1 still has two.
    tracks[2]->getFeature(1.0)->setPosition(GvVec2(std::numeric_limits<float>::quiet_NaN(), 5.0f));
    float error = -1.0f;
    ASSERT_TRUE(point->triangulateFrame(error, 1));
    EXPECT_TRUE(euclidean(point->getPosition()).isApprox(X.head<3>(), 1e-4));
    // A frame where only one track has a feature, and one where none has.
    const GvVec4 kept(1.0f, 2.0f, 3.0f, 1.0f);
    point->setPosition(kept);
    // Without this track only tracks[0] has a feature at frame 2, since tracks[2] was observed at
    // frame 1 alone. One ray fixes no point, so the call must fail and leave both the error and
    // the earlier position untouched.
    point->detachFeatureTrack(tracks[1]);
    error = -1.0f;
    EXPECT_FALSE(point->triangulateFrame(error, 2));
    EXPECT_FALSE(point->triangulateFrame(error, 5));
    EXPECT_EQ(error, -1.0f);
    EXPECT_EQ(point->getPosition().x, kept.x);
    EXPECT_EQ(point->getPosition().z, kept.z);
}
