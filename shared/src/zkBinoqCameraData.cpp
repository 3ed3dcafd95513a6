/*
 * Splits a 3x4 projection matrix into intrinsics K, rotation R and camera centre, then turns these
 * into lens values and angles in degrees. The three overloads build on each other: the first finds
 * K and R, the second adds the centre, and the third converts everything to a CameraData.
 */
#include "binoq/zkBinoqCameraData.h"

#include <cmath>

#include <Eigen/LU>
#include <Eigen/QR>

namespace Zelkor::Binoq {

namespace {

constexpr double kSmallestNormalFloat = 1.1754943508222875e-38;
// Pi to ten decimals, as the angles of stored cameras have always been converted.
constexpr double kPi = 3.1415926535;
constexpr double kDegreesPerRadian = 180.0 / kPi;
constexpr double kHalfPi = 1.57079632675;

Matrix33d ExchangeMatrix()
{
  Matrix33d e;
  e << 0, 0, 1, 0, 1, 0, 1, 0, 0;
  return e;
}

double Determinant(const Matrix34d& P, int a, int b, int c)
{
  Matrix33d m;
  m.col(0) = P.col(a);
  m.col(1) = P.col(b);
  m.col(2) = P.col(c);
  return m.determinant();
}

} // namespace

CameraData::CameraData()
  : _width(0.0), _height(0.0), _pixelAspect(0.0), _pixelSize(0.0), _focalLength(0.0), _skewAngle(0.0),
    _centreShift(Vector2d::Zero()), _rotation(Vector3d::Zero()), _centre(Vector3d::Zero())
{
}

void DecomposeCameraProjection(Matrix33d& K, Matrix33d& R, const Matrix34d& P)
{
  const Matrix33d M = P.leftCols<3>();
  const Matrix33d E = ExchangeMatrix();
  // Reversing the rows and transposing lets a QR factorisation deliver M = K R: flipping the
  // lower-triangular R1 transposed in both directions makes K upper triangular, and the two
  // exchanges between the factors cancel.
  const Eigen::Matrix3d A = (E * M).transpose();
  const Eigen::HouseholderQR<Eigen::Matrix3d> qr(A);
  const Eigen::Matrix3d Q1 = qr.householderQ();
  const Eigen::Matrix3d R1 = qr.matrixQR().triangularView<Eigen::Upper>();

  K = E * R1.transpose() * E;
  R = E * Q1.transpose();

  const double k = K(2, 2);
  double divisor = std::abs(k);
  if (divisor < kSmallestNormalFloat) {
    divisor = k < 0.0 ? -1.0 : 1.0;
  }
  K /= divisor;

  Matrix33d D = Matrix33d::Identity();
  for (int i = 0; i < 3; ++i) {
    if (K(i, i) < 0.0) {
      D(i, i) = -1.0;
    }
  }
  // D and F are their own inverses, so placing them in both factors leaves the product K R
  // unchanged. D makes the diagonal of K non-negative; F then negates the third column of K and
  // the third row of R, so K(2, 2) normally ends as -1.
  Matrix33d F = Matrix33d::Identity();
  F(2, 2) = -1.0;
  K = (K * D * F).eval();
  R = (F * D * R).eval();
}

void DecomposeCameraProjection(Matrix33d& K, Matrix33d& R, Vector3d& centre, const Matrix34d& P)
{
  DecomposeCameraProjection(K, R, P);
  const double d012 = Determinant(P, 0, 1, 2);
  // The signed 3x3 minors of P span its null space, which is the centre in homogeneous
  // coordinates. When the last one vanishes, the vector is kept undivided.
  const Vector3d homogeneous(Determinant(P, 1, 2, 3), -Determinant(P, 0, 2, 3), Determinant(P, 0, 1, 3));
  const double w = std::abs(d012) < kSmallestNormalFloat ? 1.0 : -d012;
  centre = homogeneous / w;
}

CameraData DecomposeCameraProjection(const Matrix34d& P, double width, double height, double pixelAspect,
                                     double filmAperture)
{
  CameraData data;
  data.setWidth(width);
  data.setHeight(height);
  Matrix33d K;
  Matrix33d R;
  Vector3d centre;
  DecomposeCameraProjection(K, R, centre, P);

  const double pixelSize = filmAperture / width;
  data.setPixelSize(pixelSize);
  // An aperture of 24 over 1920 pixels gives a pixel size of 0.0125, so K(0, 0) = 4000 becomes a
  // focal length of 50.
  data.setFocalLength(pixelSize * K(0, 0));
  data.setPixelAspect(K(1, 1) / K(0, 0));
  data.setSkewAngle(-std::atan(K(0, 1) / (K(1, 1) / pixelAspect)) * kDegreesPerRadian);
  // K(0, 2) carries the negated principal point: 1000 in a width of 1920 gives 960 - 1000 = -40.
  data.setCentreShift(0.5 * width + K(0, 2), 0.5 * height + K(1, 2));
  data.setCentre(centre[0], centre[1], centre[2]);

  double x = 0.0;
  double y = 0.0;
  double z = 0.0;
  // Near x = +-90 degrees, y and z turn about the same axis, so y is fixed at 0 and z takes the
  // whole turn.
  if (std::abs(R(2, 1)) > 0.999999) {
    x = R(2, 1) < 0.0 ? kHalfPi : -kHalfPi;
    y = 0.0;
    z = std::atan2(-R(1, 0), R(0, 0));
  } else {
    const double s = std::sqrt(R(2, 0) * R(2, 0) + R(2, 2) * R(2, 2));
    const double g = s > 1e-6 ? 1.0 / s : s;
    x = std::atan2(-R(2, 1), s);
    y = std::atan2(R(2, 0) * g, R(2, 2) * g);
    z = std::atan2(R(0, 1) * g, R(1, 1) * g);
  }
  data.setRotation(x * kDegreesPerRadian, y * kDegreesPerRadian, z * kDegreesPerRadian);
  return data;
}

} // namespace Zelkor::Binoq
