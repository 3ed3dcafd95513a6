#pragma once

namespace Qv::Image {

// A 4x4 single-precision matrix acting on column vectors (p' = M p). The element of row r and column
// c is stored at position 4c + r: m[c][r] == m(r, c) == m.array()[4 * c + r].
class Matrix4 {
public:
  // The identity.
  Matrix4();
  // From 16 values in storage order (column after column).
  explicit Matrix4(const float* values);

  float& operator()(int r, int c) { return _a[4 * c + r]; }
  float operator()(int r, int c) const { return _a[4 * c + r]; }
  // Column c, indexed by row.
  float* operator[](int c) { return _a + 4 * c; }
  const float* operator[](int c) const { return _a + 4 * c; }
  float* array() { return _a; }
  const float* array() const { return _a; }

  void makeIdentity();
  static Matrix4 identity() { return Matrix4(); }
  static Matrix4 translation(double x, double y, double z);
  static Matrix4 scaling(double x, double y, double z);
  // Rotations by an angle in radians about an axis (right-handed: positive turns y toward z about x,
  // z toward x about y, x toward y about z).
  static Matrix4 rotationX(double radians);
  static Matrix4 rotationY(double radians);
  static Matrix4 rotationZ(double radians);

  Matrix4 operator*(const Matrix4& b) const;
  Matrix4& operator*=(const Matrix4& b) { return *this = *this * b; }
  bool operator==(const Matrix4& b) const;

  Matrix4 transpose() const;
  double determinant() const;
  // The inverse, computed in double precision; a singular matrix gives a matrix of NaN.
  Matrix4 inverse() const;
  // Applies the matrix to the point (x, y, z, 1): writes the first three results without dividing.
  void transform(double x, double y, double z, double out[3]) const;
  // True when every element is finite.
  bool isFinite() const;

private:
  float _a[16];
};

} // namespace Qv::Image
