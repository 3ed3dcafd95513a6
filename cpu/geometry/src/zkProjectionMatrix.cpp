/*
 * Splits 3x4 projection matrices into intrinsics, rotation and centre, builds matrices from such
 * parts, and converts rotations to and from axis-angle vectors. set derives the parts together
 * from one matrix, so they agree until the next set or reset. Intrinsics follow one convention
 * throughout: the last diagonal entry is -1, with the sign absorbed by the third row of the
 * rotation.
 */
#include "geometry/zkProjectionMatrix.h"

#include "geometry/zkGeomkitUtilities.h"

#include <Eigen/Dense>
#include <Eigen/Geometry>

#include <algorithm>
#include <cmath>

namespace Zelkor::Geomkit {

namespace {

constexpr double kTiny = 4.70197740328915e-38; // 2^-124

double det3(const Matrix34d& m, int a, int b, int c)
{
    Matrix33d block;
    block << m.col(a), m.col(b), m.col(c);
    return block.determinant();
}

// Multiplying this matrix by u gives the cross product v x u.
Matrix33d crossMatrix(const Vector3d& v)
{
    Matrix33d m;
    m << 0.0, -v(2), v(1), v(2), 0.0, -v(0), -v(1), v(0), 0.0;
    return m;
}

} // namespace

ProjectionMatrix::ProjectionMatrix()
    : _P(Matrix34d::Zero()), _K(Matrix33d::Zero()), _R(Matrix33d::Zero()), _t(VectorXd::Zero(3)),
      _C(VectorXd::Zero(3))
{
}

void ProjectionMatrix::set(const Matrix34d& m)
{
    _P = m;
    const Vector4d c = extractCentreFromMatrix(m);
    // A centre at infinity has no finite position; its direction is stored instead of dividing by
    // almost zero.
    const double d = std::fabs(c(3)) < kTiny ? 1.0 : c(3);
    _C = VectorXd(3);
    _C << c(0) / d, c(1) / d, c(2) / d;

    Matrix33d K, R;
    Zelkor::Math::rq(m.leftCols<3>(), K, R);
    const double k22 = std::fabs(K(2, 2)) < kTiny ? 1.0 : K(2, 2);
    K /= k22;
    // After the division K(2, 2) is 1, and this makes it -1. Negating the matching row of R leaves
    // the product K R unchanged, so the two flips must stay together.
    K.col(2) = -K.col(2);
    R.row(2) = -R.row(2);
    _K = K;
    _R = R;
    // Uses R after its row has been flipped, so that K [R | t] reproduces m up to scale.
    _t = -(R * Vector3d(_C(0), _C(1), _C(2)));
    _set = true;
}

void ProjectionMatrix::reset()
{
    _set = false;
    _P.setZero();
    _K.setZero();
    _R.setZero();
    _t.setZero();
    _C.setZero();
}

bool ProjectionMatrix::getIsRighthandFrame() const
{
    return _R.cast<float>().determinant() > 0.0f;
}

Vector4d ProjectionMatrix::extractCentreFromMatrix(const Matrix34d& m)
{
    // The signed 3x3 minors form the vector that m maps to zero, which is the homogeneous centre.
    // For m = [I | (1, 2, 3)] they are (1, 2, 3, -1), so the centre is (-1, -2, -3).
    return {det3(m, 1, 2, 3), -det3(m, 0, 2, 3), det3(m, 0, 1, 3), -det3(m, 0, 1, 2)};
}

Matrix34d ProjectionMatrix::metricMatrix(const Matrix33d& K, const Matrix33d& R, const Vector3d& centre)
{
    Matrix34d extrinsics;
    extrinsics << R, -(R * centre);
    return K * extrinsics;
}

Matrix34d ProjectionMatrix::metricMatrix(double f, double a, double b, const Matrix44d& T)
{
    // The -1 matches the convention of set. f = 2, a = 1, b = 1.5 give the diagonal (2, 3, -1).
    const Matrix33d K = Vector3d(f, f * a * b, -1.0).asDiagonal();
    return K * T.topRows<3>();
}

Matrix34d ProjectionMatrix::metricMatrix(double f, double a, double b, const Matrix33d& R, const Vector3d& centre)
{
    const Matrix33d K = Vector3d(f, f * a * b, -1.0).asDiagonal();
    return metricMatrix(K, R, centre);
}

Matrix34d ProjectionMatrix::vectorToMatrix(const VectorXd& v)
{
    Matrix34d m = Matrix34d::Zero();
    // Row by row, so element 6 lands at (1, 2). Missing elements stay zero and surplus ones are
    // ignored.
    for (int i = 0; i < 12 && i < v.size(); ++i)
        m(i / 4, i % 4) = v(i);
    return m;
}

VectorXd ProjectionMatrix::matrixToVector(const Matrix34d& m)
{
    VectorXd v(12);
    for (int i = 0; i < 12; ++i)
        v(i) = m(i / 4, i % 4);
    return v;
}

Matrix33d ExponentialMap::recomposeRotationMatrix(const Vector3d& omega)
{
    const double theta = omega.norm();
    if (theta > 1e-12) {
        const Vector3d n = omega / theta;
        return std::cos(theta) * Matrix33d::Identity() + std::sin(theta) * crossMatrix(n) +
               (1.0 - std::cos(theta)) * (n * n.transpose());
    }
    // Near zero the axis omega / theta is undefined, so the series of the same formula is used
    // with omega itself; a zero vector gives the identity.
    const double t2 = theta * theta;
    return (1.0 - t2 / 2.0) * Matrix33d::Identity() + (1.0 - 0.16666667 * t2) * crossMatrix(omega) +
           (0.5 - 0.04166667 * t2) * (omega * omega.transpose());
}

// Gram-Schmidt: column 0 keeps its direction and the later columns are adjusted to it, so the
// order of the steps matters.
void ExponentialMap::orthonormalizeRotationMatrix(Matrix33d& r)
{
    r.col(0).normalize();
    r.col(1) -= r.col(0).dot(r.col(1)) * r.col(0);
    r.col(1).normalize();
    r.col(2) -= r.col(0).dot(r.col(2)) * r.col(0) + r.col(1).dot(r.col(2)) * r.col(1);
    r.col(2).normalize();
}

Vector3d ExponentialMap::decomposeRotationMatrix(const Matrix33d& r)
{
    // Rounding can push the cosine just past 1 or -1, where acos would return NaN. A quarter turn
    // about z has trace 1, so theta = 1.5708, factor = 0.7854 and the result is (0, 0, 1.5708).
    const double c = std::clamp((r.trace() - 1.0) / 2.0, -1.0, 1.0);
    const double theta = std::acos(c);
    const double factor = std::fabs(theta) <= 1e-12 ? 0.5 : 0.5 * theta / std::sin(theta);
    return factor * Vector3d(r(2, 1) - r(1, 2), r(0, 2) - r(2, 0), r(1, 0) - r(0, 1));
}

Vector3d ExponentialMap::decomposeCameraRotation(const Matrix33d& rotation)
{
    // Axis and angle cannot express a reflection, so a matrix with negative determinant is negated
    // first. The overall sign of a projection matrix is free.
    const Eigen::Matrix3d proper = rotation.determinant() < 0.0 ? Eigen::Matrix3d(-rotation) : Eigen::Matrix3d(rotation);
    const Eigen::AngleAxisd angleAxis(proper);
    return Vector3d(angleAxis.angle() * angleAxis.axis());
}

} // namespace Zelkor::Geomkit
