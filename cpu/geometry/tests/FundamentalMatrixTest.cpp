/*
 * Tests the fundamental matrix against synthetic camera pairs whose true geometry is known. The
 * matrix is built from two projections and then checked through what it must satisfy: small errors
 * on exact matches, epipoles as null vectors, and symmetry when the images are swapped. Two kinds
 * of coordinates occur, conditioned ones and pixels, and a matrix fits only positions of its own
 * kind. The last test goes on to an essential matrix and a focal length.
 */
#include "SyntheticScene.h"

#include "geometry/zkProjectionMatrix.h"

#include <Eigen/Dense>
#include <gtest/gtest.h>

#include <cmath>

using namespace GeometryTesting;

TEST(FundamentalMatrix, FromProjectionsSatisfiesTheEpipolarConstraint)
{
    const SyntheticPair pair(50, 0.0, 0.0, 7);
    const FundamentalMatrix F = pair.trueF();
    // The scale of a fundamental matrix is arbitrary; set fixes it by giving the matrix unit norm.
    EXPECT_NEAR(F.getMatrix().norm(), 1.0, 1e-12);
    const Vector9d f = FundamentalMatrix::matrixToVector(F.getMatrix());
    for (const FeatureMatch* match : pair.list) {
        EXPECT_LT(FeatureMatchErrorFinder::getCorrectedFeatureMatchError(match, f), 1e-11);
        EXPECT_LT(F.image2_epipolar_distance(match->first->getConditionedPosition(),
                                             match->second->getConditionedPosition()),
                  1e-5);
    }
    // In pixels: the exact positions lie on their epipolar lines.
    EXPECT_LT(pair.meanEpipolarDistance(F), 2e-3);
}

TEST(FundamentalMatrix, EpipolesAreTheNullVectors)
{
    // Both cameras turned, so that neither epipole lies at infinity.
    FundamentalMatrix F;
    F.set(ProjectionMatrix(pixelProjection(4.0, 2.0, Vector3d(0, 0, 0))),
          ProjectionMatrix(pixelProjection(-3.0, 1.0, Vector3d(0.5, 0.1, 0.2))));
    VectorXd e1, e2;
    F.getConditionedEpipoles(e1, e2);
    // The epipoles are scaled so that their third coordinate is 1, which only works for an epipole
    // at a finite position.
    EXPECT_EQ(e1(2), 1.0);
    EXPECT_EQ(e2(2), 1.0);
    EXPECT_LT((F.getMatrix() * Vector3d(e1(0), e1(1), e1(2))).norm(), 1e-9);
    EXPECT_LT((F.getMatrix().transpose() * Vector3d(e2(0), e2(1), e2(2))).norm(), 1e-9);
}

TEST(FundamentalMatrix, OneCentreGivesNoFiniteMatrix)
{
    const SyntheticPair pair(1, 0.0, 0.0, 7);
    FundamentalMatrix F;
    // The same camera twice has no baseline, so the matrix vanishes and cannot be brought to unit
    // norm. The result is not finite, and callers have to test for that.
    F.set(pair.left->getConditionedProjectionMatrix(), pair.left->getConditionedProjectionMatrix());
    EXPECT_FALSE(F.getMatrix().allFinite());
}

TEST(FundamentalMatrix, SampsonErrorIsSymmetricInTheImages)
{
    const SyntheticPair pair(20, 2.0, 0.0, 3);
    const Matrix33d F = pair.trueF().getMatrix();
    const Vector9d f = FundamentalMatrix::matrixToVector(F);
    const Vector9d ft = FundamentalMatrix::matrixToVector(F.transpose());
    for (const FeatureMatch* m : pair.list) {
        const GvVec2 a = m->first->getConditionedPosition(), b = m->second->getConditionedPosition();
        EXPECT_NEAR(FeatureMatchErrorFinder::sampsonError(a, b, f), FeatureMatchErrorFinder::sampsonError(b, a, ft),
                    1e-18);
        // The Sampson error divides the squared residual by gradient terms from both images, so
        // its divisor is at least as large as that for one image and the error no larger.
        EXPECT_GE(FeatureMatchErrorFinder::oneSidedError(a, b, f), FeatureMatchErrorFinder::sampsonError(a, b, f));
    }
}

TEST(FundamentalMatrix, ScalingToPixelsMapsEpipolarLinesThroughPixelMatches)
{
    const SyntheticPair pair(20, 0.0, 0.0, 5);
    // The matrix works on conditioned positions until it is scaled to the box; exactLeft and
    // exactRight are in pixels.
    const FundamentalMatrix pixel = pair.trueF().getScaledMatrix(kBox);
    for (std::size_t i = 0; i < pair.exactLeft.size(); ++i)
        EXPECT_LT(pixel.image2_epipolar_distance(pair.exactLeft[i], pair.exactRight[i]), 0.01);
}

// The focal length shared by both views is found from F alone (conditioned units: 2 f / width).
TEST(FundamentalMatrix, EssentialMatrixRecoversTheSharedFocalLength)
{
    const SyntheticPair pair(10, 0.0, 0.0, 11);
    const FundamentalMatrix F = pair.trueF();
    Matrix33d E;
    // Starts at an impossible value, so a call that leaves it unset fails the check.
    double focal = -1.0;
    F.getEssentialMatrixConstantFocalLength(E, focal, 1920.0 / 1080.0);
    // 2 * 1500 / 1920 = 1.5625.
    EXPECT_NEAR(focal, 2.0 * 1500.0 / 1920.0, 0.01);
    // An essential matrix has two equal singular values and a third that is zero.
    const Eigen::Vector3d s = Eigen::JacobiSVD<Eigen::Matrix3d>(E).singularValues();
    EXPECT_NEAR(s(1) / s(0), 1.0, 1e-3);
    EXPECT_LT(s(2) / s(0), 1e-6);
}
