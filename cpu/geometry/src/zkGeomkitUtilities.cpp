/*
 * Stateless helpers for 2D lines written as ax + by + c = 0, for 3x4 camera matrices and for a
 * look-at view with roll. The line functions tell the caller through their return value when a
 * line has no direction or no usable intersection exists. The matrix functions compare a camera
 * with [I | 0], build a transform that reduces one to nearly that form, and factor a 3x3 matrix.
 */
#include "geometry/zkGeomkitUtilities.h"

#include "binoq/zkPseudoInverse.h"

#include <Eigen/Dense>

#include <cmath>
#include <iostream>
#include <limits>

namespace Zelkor::Geomkit::GeomkitUtilities {

double computePerpendicularDistance(const GvVec2& p, const GvVec3& line)
{
    if (line.x == 0.0f && line.y == 0.0f) {
        std::cerr << "GeomkitUtilities::computePerpendicularDistance -- line at infinity!" << std::endl;
        return std::numeric_limits<double>::infinity();
    }
    const double d = double(std::fabs(line.x * p.x + line.y * p.y + line.z));
    // Returning before the division matters for tiny coefficients: their float squares can
    // underflow to zero, and 0 / 0 would give NaN.
    if (d == 0.0)
        return 0.0;
    return d / std::sqrt(double(line.x * line.x + line.y * line.y));
}

// Dehomogenised cross product of the two lines: x = 1 as (1, 0, -1) and y = 2 as (0, 1, -2) give
// det = -1 and the point (1, 2). Parallel lines return false and leave out untouched.
bool getLineIntersection(const GvVec3& first, const GvVec3& second, GvVec2& out)
{
    const float det = second.x * first.y - first.x * second.y;
    if (std::fabs(det) < 2.3509887e-38f)
        return false;
    out.x = (second.y * first.z - first.y * second.z) / det;
    out.y = (first.x * second.z - second.x * first.z) / det;
    return true;
}

bool isCanonical(const Matrix34d& P, double tolerance)
{
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
            if (std::fabs(P(r, c) - (r == c ? 1.0 : 0.0)) > tolerance)
                return false;
    return true;
}

Matrix44d getCanonicalH(const Matrix34d& P)
{
    MatrixXd B(4, 4);
    B.topRows<3>() = P;
    B.row(3) << 0.0, 0.0, 0.0, 1.0;
    const MatrixXd inverse = Zelkor::Numerics::PseudoInverse(B);
    // The diagonal factor negates the third column of the inverse, so for an invertible B the
    // product P * H is [diag(1, 1, -1) | 0], not [I | 0].
    return Matrix44d(inverse * Eigen::Vector4d(1.0, 1.0, -1.0, 1.0).asDiagonal());
}

bool getLineWithinBoundary(const GvVec3& line, const GvBox2& box, GvLine2& out)
{
    const float a = line.x, b = line.y, c = line.z;
    if (a == 0.0f && b == 0.0f) {
        std::cerr << "GeomkitUtilities::getLineWithinBoundary -- line at infinity!" << std::endl;
        return false;
    }
    if (a == 0.0f) {
        const float y = -c / b;
        if (y < box.ymin || y > box.ymax)
            return false;
        out = {{box.xmin, y}, {box.xmax, y}};
        return true;
    }
    if (b == 0.0f) {
        const float x = -c / a;
        if (x < box.xmin || x > box.xmax)
            return false;
        out = {{x, box.ymin}, {x, box.ymax}};
        return true;
    }
    // Both a and b are nonzero here, so each edge of the box can be intersected by a plain
    // division.
    const GvVec2 candidates[4] = {{box.xmin, -(a * box.xmin + c) / b},
                                  {box.xmax, -(a * box.xmax + c) / b},
                                  {-(b * box.ymin + c) / a, box.ymin},
                                  {-(b * box.ymax + c) / a, box.ymax}};
    GvVec2 kept[2];
    int count = 0;
    for (const GvVec2& p : candidates) {
        if (p.x >= box.xmin && p.x <= box.xmax && p.y >= box.ymin && p.y <= box.ymax && count < 2)
            kept[count++] = p;
    }
    if (count < 2)
        return false;
    out = {kept[0], kept[1]};
    return true;
}

} // namespace Zelkor::Geomkit::GeomkitUtilities

namespace Zelkor::Math {

// Factors A = R * Q with R upper triangular, using a QR of the transpose. J reverses the order of
// rows or columns: A^T * J = Q~ * R~ gives A = (J * R~^T * J) * (J * Q~^T), and the two reversals
// turn the lower triangular R~^T into an upper one.
void rq(const Matrix33d& A, Matrix33d& R, Matrix33d& Q)
{
    Eigen::Matrix3d J = Eigen::Matrix3d::Zero();
    J(0, 2) = J(1, 1) = J(2, 0) = 1.0;
    const Eigen::Matrix3d M = A.transpose() * J;
    const Eigen::HouseholderQR<Eigen::Matrix3d> qr(M);
    const Eigen::Matrix3d qTilde = qr.householderQ();
    const Eigen::Matrix3d rTilde = qr.matrixQR().triangularView<Eigen::Upper>();
    Eigen::Matrix3d r = J * rTilde.transpose() * J;
    Eigen::Matrix3d q = J * qTilde.transpose();
    Eigen::Matrix3d T = Eigen::Matrix3d::Identity();
    // Makes the diagonal of R non-negative. T * T is the identity, so the product stays A, but Q
    // may have determinant -1.
    for (int i = 0; i < 3; ++i)
        if (r(i, i) < 0.0)
            T(i, i) = -1.0;
    R = r * T;
    Q = T * q;
}

} // namespace Zelkor::Math

GvMatrix44 GvLookAtCameraMatrix(const GvVec3& eye, const GvVec3& target, float roll)
{
    GvMatrix44 camera = GvMatrix44::identity();
    camera.Translate(-eye.x, -eye.y, -eye.z);
    camera *= GvLookAtMatrix(GvVec3(target.x - eye.x, target.y - eye.y, target.z - eye.z));
    const float c = std::cos(roll), s = std::sin(roll);
    for (int r = 0; r < 4; ++r) {
        // Both old values are saved first because each new column needs the two of them.
        const float u = camera(r, 0), v = camera(r, 1);
        camera(r, 0) = c * u - s * v;
        camera(r, 1) = s * u + c * v;
    }
    return camera;
}
