#pragma once

#include "Qv/Image/Matrix4.h"

#include <cmath>

namespace Qv::Image {

// A rotation quaternion w + x i + y j + z k.
template <class T> class TQuaternion {
public:
  T w = 1, x = 0, y = 0, z = 0;

  TQuaternion() = default;
  TQuaternion(T w_, T x_, T y_, T z_) : w(w_), x(x_), y(y_), z(z_) {}
  // The rotation of the upper-left 3x3 part of m (which must be a rotation).
  explicit TQuaternion(const Matrix4& m) {
    const T m00 = m(0, 0), m11 = m(1, 1), m22 = m(2, 2);
    const T trace = m00 + m11 + m22;
    if (trace > 0) {
      const T s = std::sqrt(trace + 1) * 2;
      w = s / 4;
      x = (m(2, 1) - m(1, 2)) / s;
      y = (m(0, 2) - m(2, 0)) / s;
      z = (m(1, 0) - m(0, 1)) / s;
    } else if (m00 > m11 && m00 > m22) {
      const T s = std::sqrt(1 + m00 - m11 - m22) * 2;
      w = (m(2, 1) - m(1, 2)) / s;
      x = s / 4;
      y = (m(0, 1) + m(1, 0)) / s;
      z = (m(0, 2) + m(2, 0)) / s;
    } else if (m11 > m22) {
      const T s = std::sqrt(1 + m11 - m00 - m22) * 2;
      w = (m(0, 2) - m(2, 0)) / s;
      x = (m(0, 1) + m(1, 0)) / s;
      y = s / 4;
      z = (m(1, 2) + m(2, 1)) / s;
    } else {
      const T s = std::sqrt(1 + m22 - m00 - m11) * 2;
      w = (m(1, 0) - m(0, 1)) / s;
      x = (m(0, 2) + m(2, 0)) / s;
      y = (m(1, 2) + m(2, 1)) / s;
      z = s / 4;
    }
    normalize();
  }
  // The rotation by an angle in radians about an axis (normalised here; a zero axis gives identity).
  static TQuaternion fromAxisAngle(T radians, T ax, T ay, T az) {
    const T n = std::sqrt(ax * ax + ay * ay + az * az);
    if (n == 0) return {};
    const T s = std::sin(radians / 2) / n;
    return {std::cos(radians / 2), ax * s, ay * s, az * s};
  }

  T norm() const { return std::sqrt(w * w + x * x + y * y + z * z); }
  void normalize() {
    const T n = norm();
    if (n > 0) {
      w /= n;
      x /= n;
      y /= n;
      z /= n;
    }
  }
  TQuaternion conjugate() const { return {w, -x, -y, -z}; }
  TQuaternion operator*(const TQuaternion& b) const {
    return {w * b.w - x * b.x - y * b.y - z * b.z, w * b.x + x * b.w + y * b.z - z * b.y,
            w * b.y - x * b.z + y * b.w + z * b.x, w * b.z + x * b.y - y * b.x + z * b.w};
  }
  T dot(const TQuaternion& b) const { return w * b.w + x * b.x + y * b.y + z * b.z; }

  // Spherical linear interpolation from this rotation (t = 0) to other (t = 1) along the shorter arc.
  TQuaternion slerp(const TQuaternion& other, T t) const {
    TQuaternion b = other;
    T c = dot(b);
    if (c < 0) {
      b = {-b.w, -b.x, -b.y, -b.z};
      c = -c;
    }
    T k0, k1;
    if (c > T(0.9995)) {
      k0 = 1 - t;
      k1 = t;
    } else {
      const T angle = std::acos(c);
      const T s = std::sin(angle);
      k0 = std::sin((1 - t) * angle) / s;
      k1 = std::sin(t * angle) / s;
    }
    TQuaternion q{k0 * w + k1 * b.w, k0 * x + k1 * b.x, k0 * y + k1 * b.y, k0 * z + k1 * b.z};
    q.normalize();
    return q;
  }

  // The rotation as a matrix (no translation).
  Matrix4 matrix() const {
    Matrix4 m;
    m(0, 0) = float(1 - 2 * (y * y + z * z));
    m(0, 1) = float(2 * (x * y - w * z));
    m(0, 2) = float(2 * (x * z + w * y));
    m(1, 0) = float(2 * (x * y + w * z));
    m(1, 1) = float(1 - 2 * (x * x + z * z));
    m(1, 2) = float(2 * (y * z - w * x));
    m(2, 0) = float(2 * (x * z - w * y));
    m(2, 1) = float(2 * (y * z + w * x));
    m(2, 2) = float(1 - 2 * (x * x + y * y));
    return m;
  }
};

using Quaternion = TQuaternion<double>;

} // namespace Qv::Image
