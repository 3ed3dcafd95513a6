/*
 * Checks how a 3x4 projection matrix splits into intrinsics, rotation and centre, and the two
 * pieces of mathematics tested beside it: the rotation vector map and the RQ factorisation. Most
 * tests build a matrix from known factors, take it apart and compare, or go there and back. A
 * camera is also checked for keeping its pixel and conditioned matrices in step, whichever of the
 * two is set.
 */
#include "SyntheticScene.h"

#include "geometry/zkGeomkitUtilities.h"
#include "geometry/zkProjectionMatrix.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <cmath>

using namespace GeometryTesting;

namespace {

// The sizes are compared first because the subtraction needs equal dimensions. A failed ASSERT
// leaves only this helper, so the calling test carries on.
void expectNear(const Eigen::MatrixXd& a, const Eigen::MatrixXd& b, double tolerance = 1e-9)
{
    ASSERT_EQ(a.rows(), b.rows());
    ASSERT_EQ(a.cols(), b.cols());
    EXPECT_LE((a - b).cwiseAbs().maxCoeff(), tolerance) << "\n" << a << "\nvs\n" << b;
}

} // namespace

TEST(ProjectionMatrix, DecomposesTheCanonicalCamera)
{
    Matrix34d P = Matrix34d::Zero();
    P.leftCols<3>() = Matrix33d::Identity();
    const ProjectionMatrix pm(P);
    EXPECT_TRUE(pm.isSet());
    expectNear(pm.getCentre(), Eigen::Vector3d::Zero());
    // Both factors carry the -1, and diag(1, 1, -1) times itself is the identity, so K * R still
    // gives the left block of P.
    expectNear(pm.getK(), Eigen::Vector3d(1, 1, -1).asDiagonal().toDenseMatrix());
    expectNear(pm.getR(), Eigen::Vector3d(1, 1, -1).asDiagonal().toDenseMatrix());
    expectNear(pm.getT(), Eigen::Vector3d::Zero());
}

TEST(ProjectionMatrix, RecoversTheFactorsOfAMetricCamera)
{
    Matrix33d K;
    K << 1200.0, 2.0, 900.0, 0.0, 1250.0, 500.0, 0.0, 0.0, 1.0;
    const Matrix33d R = Eigen::AngleAxisd(0.3, Eigen::Vector3d(1, 2, 3).normalized()).toRotationMatrix();
    const Vector3d C(1.0, -2.0, 3.0);
    const ProjectionMatrix pm(ProjectionMatrix::metricMatrix(K, R, C));
    expectNear(pm.getCentre(), C, 1e-9);
    // The sign convention: K22 = -1 with the third column negated, R's third row negated.
    Matrix33d expectedK = K;
    // Negating column 2 of K and row 2 of R cancels in the product, so P is unchanged: 900, 500, 1
    // become -900, -500, -1. The resulting R has determinant -1.
    expectedK.col(2) = -expectedK.col(2);
    Matrix33d expectedR = R;
    expectedR.row(2) = -expectedR.row(2);
    expectNear(pm.getK(), expectedK, 1e-7);
    expectNear(pm.getR(), expectedR, 1e-9);
    expectNear(pm.getT(), -(pm.getR() * C), 1e-9);
}

TEST(ProjectionMatrix, ACentreAtInfinityKeepsItsDirection)
{
    Matrix34d P;
    P << 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1; // singular left block: the centre is (0, 0, 1, 0)
    const ProjectionMatrix pm(P);
    // The expected z comes from the extraction itself, so only the direction is fixed here: x and
    // y are zero, and the next check rules out a zero z.
    expectNear(pm.getCentre(), Eigen::Vector3d(0, 0, ProjectionMatrix::extractCentreFromMatrix(P)(2)));
    EXPECT_NE(pm.getCentre()(2), 0.0);
}

TEST(ProjectionMatrix, CameraSettersKeepPixelAndConditionedFormsTogether)
{
    Scene scene;
    Camera* camera = scene.createCamera(0, 1.0, kBox, 1.0f, 1.0f);
    camera->setProjectionMatrix(rightProjection());
    const Matrix34d conditioned = camera->getConditionedProjectionMatrix().getMatrix();
    camera->setConditionedProjectionMatrix(conditioned);
    expectNear(camera->getProjectionMatrix().getMatrix(), rightProjection(), 1e-9);
    camera->setProjectionMatrix(camera->getProjectionMatrix().getMatrix());
    expectNear(camera->getConditionedProjectionMatrix().getMatrix(), conditioned, 1e-12);
    // A pixel projects to its conditioned position.
    const Vector4d X(0.5, 0.3, 8.0, 1.0);
    const Vector3d pixel = camera->getProjectionMatrix().getMatrix() * X;
    const Vector3d cond = conditioned * X;
    // Dividing by the third component removes the homogeneous scale; pixel x 0, 960 and 1920 map
    // to -1, 0 and 1.
    EXPECT_NEAR(cond(0) / cond(2), 2.0 * (pixel(0) / pixel(2)) / 1920.0 - 1.0, 1e-12);
}

TEST(ExponentialMap, RotationVectorsAndBack)
{
    expectNear(ExponentialMap::recomposeRotationMatrix(Vector3d::Zero()), Matrix33d::Identity());
    const Matrix33d quarter = ExponentialMap::recomposeRotationMatrix(Vector3d(0, 0, M_PI / 2));
    expectNear(quarter * Vector3d(1, 0, 0), Vector3d(0, 1, 0), 1e-12);
    const Vector3d omega(0.1, -0.2, 0.3);
    // The vector comes back unchanged because its length, the angle, is about 0.374 and so below
    // pi; a longer one would return as a different vector for the same rotation.
    expectNear(ExponentialMap::decomposeRotationMatrix(ExponentialMap::recomposeRotationMatrix(omega)), omega, 1e-12);
    Matrix33d drifted = quarter;
    drifted(0, 0) += 1e-3;
    ExponentialMap::orthonormalizeRotationMatrix(drifted);
    expectNear(drifted.transpose() * drifted, Matrix33d::Identity(), 1e-12);
}

TEST(RQ, FactorsIntoUpperTriangularTimesOrthogonal)
{
    Matrix33d R, Q;
    Zelkor::Math::rq(Matrix33d::Identity(), R, Q);
    expectNear(R, Matrix33d::Identity());
    expectNear(Q, Matrix33d::Identity());
    // The diagonal of R must come out positive, so the sign of -2 moves into Q, which may
    // therefore be a reflection. Without that rule the factors would not be unique.
    Zelkor::Math::rq(Matrix33d(Eigen::Vector3d(-2, 3, 4).asDiagonal()), R, Q);
    expectNear(R, Eigen::Vector3d(2, 3, 4).asDiagonal().toDenseMatrix());
    expectNear(Q, Eigen::Vector3d(-1, 1, 1).asDiagonal().toDenseMatrix());
    const Matrix33d A = leftProjection().leftCols<3>() * 0.001 + Matrix33d::Random() * 0.1;
    Zelkor::Math::rq(A, R, Q);
    expectNear(R * Q, A, 1e-12);
    EXPECT_LE(R.triangularView<Eigen::StrictlyLower>().toDenseMatrix().cwiseAbs().maxCoeff(), 1e-12);
    expectNear(Q * Q.transpose(), Matrix33d::Identity(), 1e-12);
    EXPECT_GT(R(0, 0), 0.0);
    EXPECT_GT(R(1, 1), 0.0);
    EXPECT_GT(R(2, 2), 0.0);
}
