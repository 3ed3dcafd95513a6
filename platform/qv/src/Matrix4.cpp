/*
 * Builds and combines 4x4 transforms for column vectors: translation sits in column 3, and in a *
 * b the right-hand matrix acts first. Elements are stored as float, while products, determinants
 * and inverses are worked out in double and narrowed only when stored in a matrix.
 */
#include "Qv/Image/Matrix4.h"

#include <Eigen/Dense>

#include <cmath>
#include <cstring>
#include <limits>

namespace Qv::Image {

namespace {
using Mat = Eigen::Matrix<double, 4, 4, Eigen::ColMajor>;

// Copies by row and column, so neither side depends on the other's storage order.
Mat toEigen(const Matrix4& m) {
  Mat e;
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) e(r, c) = m(r, c);
  return e;
}

Matrix4 fromEigen(const Mat& e) {
  Matrix4 m;
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) m(r, c) = float(e(r, c));
  return m;
}
} // namespace

Matrix4::Matrix4() { makeIdentity(); }

// The caller must supply as many floats as _a holds, already in its storage order.
Matrix4::Matrix4(const float* values) { std::memcpy(_a, values, sizeof _a); }

void Matrix4::makeIdentity() {
  // Indices 0, 5, 10 and 15 are the diagonal in row-major and column-major order alike.
  for (int i = 0; i < 16; ++i) _a[i] = (i % 5 == 0) ? 1.0f : 0.0f;
}

Matrix4 Matrix4::translation(double x, double y, double z) {
  Matrix4 m;
  m(0, 3) = float(x);
  m(1, 3) = float(y);
  m(2, 3) = float(z);
  return m;
}

Matrix4 Matrix4::scaling(double x, double y, double z) {
  Matrix4 m;
  m(0, 0) = float(x);
  m(1, 1) = float(y);
  m(2, 2) = float(z);
  return m;
}

// The angle is in radians; a positive one turns y towards z.
Matrix4 Matrix4::rotationX(double a) {
  Matrix4 m;
  m(1, 1) = float(std::cos(a));
  m(1, 2) = float(-std::sin(a));
  m(2, 1) = float(std::sin(a));
  m(2, 2) = float(std::cos(a));
  return m;
}

// A positive angle turns z towards x, hence the opposite sign placement from the other two.
Matrix4 Matrix4::rotationY(double a) {
  Matrix4 m;
  m(0, 0) = float(std::cos(a));
  m(0, 2) = float(std::sin(a));
  m(2, 0) = float(-std::sin(a));
  m(2, 2) = float(std::cos(a));
  return m;
}

Matrix4 Matrix4::rotationZ(double a) {
  Matrix4 m;
  m(0, 0) = float(std::cos(a));
  m(0, 1) = float(-std::sin(a));
  m(1, 0) = float(std::sin(a));
  m(1, 1) = float(std::cos(a));
  return m;
}

Matrix4 Matrix4::operator*(const Matrix4& b) const {
  Matrix4 m;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      double s = 0;
      for (int k = 0; k < 4; ++k) s += double((*this)(r, k)) * double(b(k, c));
      m(r, c) = float(s);
    }
  return m;
}

// Compares bits, so 0.0 and -0.0 differ, and a NaN equals one with the same bits.
bool Matrix4::operator==(const Matrix4& b) const { return std::memcmp(_a, b._a, sizeof _a) == 0; }

Matrix4 Matrix4::transpose() const { return fromEigen(toEigen(*this).transpose()); }

double Matrix4::determinant() const { return toEigen(*this).determinant(); }

Matrix4 Matrix4::inverse() const {
  const Mat e = toEigen(*this);
  Eigen::FullPivLU<Mat> lu(e);
  // A matrix that is singular within Eigen's threshold yields all NaN instead of an exception;
  // isFinite() tells such a result apart.
  if (!lu.isInvertible()) {
    Matrix4 m;
    for (float& v : m._a) v = std::numeric_limits<float>::quiet_NaN();
    return m;
  }
  return fromEigen(lu.inverse());
}

void Matrix4::transform(double x, double y, double z, double out[3]) const {
  // Ignores the bottom row and does not divide by w, so this suits affine matrices.
  for (int r = 0; r < 3; ++r) out[r] = (*this)(r, 0) * x + (*this)(r, 1) * y + (*this)(r, 2) * z + (*this)(r, 3);
}

bool Matrix4::isFinite() const {
  for (float v : _a)
    if (!std::isfinite(v)) return false;
  return true;
}

} // namespace Qv::Image
