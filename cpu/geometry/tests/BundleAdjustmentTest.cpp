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
