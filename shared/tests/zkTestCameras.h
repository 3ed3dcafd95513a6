#pragma once

// Synthetic cameras for the tests: rotations, intrinsics and projections P = K R [I | -C].

#include "binoq/zkMatrixTypes.h"

#include <cmath>

namespace Zelkor::Binoq::Testing {

inline double Radians(double degrees)
{
  return degrees * M_PI / 180.0;
}

inline Matrix33d RotationX(double degrees)
{
  const double c = std::cos(Radians(degrees));
  const double s = std::sin(Radians(degrees));
  Matrix33d r;
  r << 1, 0, 0, 0, c, -s, 0, s, c;
  return r;
}

inline Matrix33d RotationY(double degrees)
{
  const double c = std::cos(Radians(degrees));
  const double s = std::sin(Radians(degrees));
  Matrix33d r;
  r << c, 0, s, 0, 1, 0, -s, 0, c;
  return r;
}

inline Matrix33d RotationZ(double degrees)
{
  const double c = std::cos(Radians(degrees));
  const double s = std::sin(Radians(degrees));
  Matrix33d r;
  r << c, -s, 0, s, c, 0, 0, 0, 1;
  return r;
}

// The world-to-camera rotation of a host camera whose "rotate" knob holds x, y and z degrees: it turns
// about z, then x, then y (camera-to-world Ry Rx Rz), the order in which the decomposition reports the
// angles back.
inline Matrix33d CameraRotation(double x, double y, double z)
{
  return (RotationY(y) * RotationX(x) * RotationZ(z)).transpose();
}

// Intrinsics in the decomposition's normal form: positive focal lengths, -1 in the bottom-right corner
// (so K R has a negative determinant, as the projections of host cameras do).
inline Matrix33d Intrinsics(double fx, double fy, double skew, double px, double py)
{
  Matrix33d k;
  k << fx, skew, px, 0, fy, py, 0, 0, -1;
  return k;
}

inline Matrix34d Projection(const Matrix33d& K, const Matrix33d& R, const Vector3d& centre)
{
  Matrix34d p;
  p.leftCols<3>() = K * R;
  p.col(3) = -(K * R * centre);
  return p;
}

} // namespace Zelkor::Binoq::Testing
