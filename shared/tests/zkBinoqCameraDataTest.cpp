/*
 * Builds projections from known intrinsics, rotation and centre, decomposes them again and
 * compares the parts. One group checks the raw matrices K and R and the centre, including the sign
 * convention and a singular projection; the others check the derived CameraData, whose angles are
 * in degrees and whose focal length is in the unit of the aperture passed in.
 */
#include "binoq/zkBinoqCameraData.h"

#include "zkTestCameras.h"

#include <Eigen/LU>
#include <gtest/gtest.h>

#include <string>

namespace Zelkor::Binoq {
namespace {

using Testing::CameraRotation;
using Testing::Intrinsics;
using Testing::Projection;

struct DecompositionCase {
  std::string name;
  // In the normal form: upper triangular, positive focal lengths and -1 in the corner. The
  // principal point entries are therefore negative too, so -1024 stands for pixel 1024.
  Matrix33d K;
  Vector3d angles;  // degrees about x, y, z
  Vector3d centre;
  double scale;     // the projection is multiplied by it (projections are equal up to scale)
};

class Decomposition : public testing::TestWithParam<DecompositionCase> {};

TEST_P(Decomposition, RecoversIntrinsicsRotationAndCentre)
{
  const DecompositionCase& c = GetParam();
  const Matrix33d R0 = CameraRotation(c.angles[0], c.angles[1], c.angles[2]);
  const Matrix34d P = c.scale * Projection(c.K, R0, c.centre);
  Matrix33d K;
  Matrix33d R;
  Vector3d centre;
  DecomposeCameraProjection(K, R, centre, P);

  // Cameras in the normal form have a negative determinant; a negative scale turns it positive. Either
  // way K comes out in the normal form.
  EXPECT_EQ(P.leftCols<3>().determinant() < 0.0, c.scale > 0.0);
  EXPECT_TRUE(K.isUpperTriangular(1e-12));
  EXPECT_GT(K(0, 0), 0.0);
  EXPECT_GT(K(1, 1), 0.0);
  EXPECT_DOUBLE_EQ(K(2, 2), -1.0);
  // Only the size of the scale is divided out, so its sign has to end up in R. For a scale of -3
  // the block divided by 3 is -K * R0, which leaves K as it was and makes R equal to -R0.
  EXPECT_TRUE((K * R).isApprox(P.leftCols<3>() / std::abs(c.scale), 1e-12));
  EXPECT_TRUE((R * R.transpose()).isIdentity(1e-12));
  EXPECT_TRUE(K.isApprox(c.K, 1e-9)) << K;
  EXPECT_TRUE(R.isApprox(c.scale > 0 ? R0 : Matrix33d(-R0), 1e-9)) << R;
  // The relative comparison cannot work against a centre at the origin, so that case is held to an
  // absolute bound.
  EXPECT_TRUE(centre.isApprox(c.centre, 1e-9) || (c.centre.isZero() && centre.norm() < 1e-12)) << centre;
}

INSTANTIATE_TEST_SUITE_P(
  Cases, Decomposition,
  testing::Values(
    DecompositionCase{"Upright", Intrinsics(1200, 1200, 0, -1024, -778), {0, 0, 0}, {0.1, 1.6, 4}, 1.0},
    DecompositionCase{"TurnedWithSkewAndAspect", Intrinsics(1500, 1650, 12, -980, -700), {10, 20, 30}, {-2, 1, 7},
                      0.01},
    DecompositionCase{"NegatedWithAPositiveDeterminant", Intrinsics(800, 820, 0, -640, -360), {-15, 40, 5}, {3, -1, 2}, -3.0},
    DecompositionCase{"AtTheWorldOrigin", Intrinsics(1000, 1000, 0, -960, -540), {5, -12, 3}, {0, 0, 0}, 2.0}),
  [](const testing::TestParamInfo<DecompositionCase>& info) { return info.param.name; });

// The centre is a vector of three determinants divided by that of the left block, which is zero
// here. Dividing would give 0 / 0, a NaN that fails the comparison below. The third row is zero as
// well, which is why the determinant without the third column also vanishes.
TEST(Decomposition, SingularBlockLeavesTheCentreUndivided)
{
  Matrix34d P = Matrix34d::Zero();
  P(0, 0) = 1.0;
  P(1, 1) = 1.0;
  P(0, 3) = 2.0;
  Matrix33d K;
  Matrix33d R;
  Vector3d centre;
  DecomposeCameraProjection(K, R, centre, P);
  // det[c1 c2 c3], -det[c0 c2 c3], det[c0 c1 c3] of a block whose third column is zero.
  EXPECT_EQ(centre, Vector3d(0, 0, 0));
  EXPECT_TRUE(K.allFinite());
}

struct AnglesCase {
  std::string name;
  Vector3d angles;
  Vector3d expected;
};

// At x = +-90 degrees the rotations about y and z act on the same axis, so only their combination
// can be recovered. The decomposition puts it all in z: (90, 20, 30) comes back as (90, 0, 30 -
// 20).
class RotationAngles : public testing::TestWithParam<AnglesCase> {};

TEST_P(RotationAngles, AreReportedInDegrees)
{
  const AnglesCase& c = GetParam();
  const Matrix34d P =
    Projection(Intrinsics(1000, 1000, 0, -1024, -778), CameraRotation(c.angles[0], c.angles[1], c.angles[2]),
               Vector3d(1, 2, 3));
  const CameraData data = DecomposeCameraProjection(P, 2048, 1556, 1.0, 24.576);
  EXPECT_NEAR(data.getRotation()[0], c.expected[0], 1e-6);
  // In the gimbal cases y must be exactly zero, not merely close to it, and in the other cases it
  // must not be zero.
  EXPECT_EQ(data.getRotation()[1] == 0.0, c.expected[1] == 0.0 && std::abs(c.angles[0]) == 90.0);
  EXPECT_NEAR(data.getRotation()[1], c.expected[1], 1e-6);
  EXPECT_NEAR(data.getRotation()[2], c.expected[2], 1e-6);
}

INSTANTIATE_TEST_SUITE_P(
  Cases, RotationAngles,
  testing::Values(AnglesCase{"General", {10, 20, 30}, {10, 20, 30}},
                  AnglesCase{"Negative", {-35, 60, -80}, {-35, 60, -80}},
                  AnglesCase{"GimbalUp", {90, 0, 30}, {90, 0, 30}},
                  AnglesCase{"GimbalDown", {-90, 0, -25}, {-90, 0, -25}},
                  AnglesCase{"GimbalFoldsYIntoZ", {90, 20, 30}, {90, 0, 10}}),
  [](const testing::TestParamInfo<AnglesCase>& info) { return info.param.name; });

TEST(CameraData, DefaultIsZero)
{
  const CameraData data;
  EXPECT_EQ(data.getFormatWidth(), 0.0);
  EXPECT_EQ(data.getFocalLength(), 0.0);
  EXPECT_TRUE(data.getCentreShift().isZero());
  EXPECT_TRUE(data.getRotation().isZero());
  EXPECT_TRUE(data.getCentre().isZero());
}

TEST(CameraData, ParametersOfAFilmCamera)
{
  // 2048 pixels across a 24.576 mm aperture: 0.012 mm per pixel; 2500 pixels focal length is 30 mm.
  const Matrix34d P =
    Projection(Intrinsics(2500, 2600, 25, -1000, -800), CameraRotation(0, 0, 0), Vector3d(0.5, -0.25, 10));
  const CameraData data = DecomposeCameraProjection(P, 2048, 1556, 1.0, 24.576);
  EXPECT_EQ(data.getFormatWidth(), 2048.0);
  EXPECT_EQ(data.getFormatHeight(), 1556.0);
  EXPECT_NEAR(data.getFormatPixelSize(), 0.012, 1e-15);
  EXPECT_NEAR(data.getFocalLength(), 30.0, 1e-9);
  EXPECT_NEAR(data.getFormatPixelAspect(), 2600.0 / 2500.0, 1e-12);
  // The angle has the opposite sign to the skew entry and is measured against the vertical focal
  // length: 25 over 2600 gives about -0.551 degrees.
  EXPECT_NEAR(data.getSkewAngle(), -std::atan(25.0 / 2600.0) * 180.0 / 3.1415926535, 1e-9);
  EXPECT_NEAR(data.getCentreShift()[0], 1024.0 - 1000.0, 1e-9);
  EXPECT_NEAR(data.getCentreShift()[1], 778.0 - 800.0, 1e-9);
  EXPECT_TRUE(data.getCentre().isApprox(Vector3d(0.5, -0.25, 10), 1e-12));
}

} // namespace
} // namespace Zelkor::Binoq
