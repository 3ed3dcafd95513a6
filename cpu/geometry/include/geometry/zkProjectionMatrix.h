#pragma once

#include "geometry/zkArchiveTraits.h"

#include "binoq/zkMatrixTypes.h"

namespace Zelkor::Geomkit {

// A 3x4 camera projection P (a homogeneous 3-D point X maps to the image point P X) with its
// decomposition: intrinsics K (upper triangular, K00 > 0, K11 > 0 and K22 = -1: the third column of the
// RQ factor is negated, so the principal point entries are negated too), rotation R (with its third row
// negated to match, so K R is the left block of P divided by the RQ factor's K22), translation t = -R C
// and centre C. A centre at infinity keeps its unnormalised direction in C.
class ProjectionMatrix {
public:
    // Not set; P, K, R zero; t and C zero vectors of length 3.
    ProjectionMatrix();
    explicit ProjectionMatrix(const Matrix34d& m) : ProjectionMatrix() { set(m); }

    void set(const Matrix34d& m);
    // Not set; P, K, R zero; t and C zero (length kept).
    void reset();

    bool isSet() const { return _set; }
    const Matrix34d& getMatrix() const { return _P; }
    const Matrix33d& getK() const { return _K; }
    const Matrix33d& getR() const { return _R; }
    const VectorXd& getT() const { return _t; }
    const VectorXd& getCentre() const { return _C; }
    // det R > 0 (evaluated in single precision).
    bool getIsRighthandFrame() const;

    // The homogeneous centre c with M c = 0: c0 = det[m1 m2 m3], c1 = -det[m0 m2 m3], c2 = det[m0 m1 m3],
    // c3 = -det[m0 m1 m2] over the columns mi of M.
    static Vector4d extractCentreFromMatrix(const Matrix34d& m);

    // K R [I | -C].
    static Matrix34d metricMatrix(const Matrix33d& K, const Matrix33d& R, const Vector3d& centre);
    // diag(f, f a b, -1) times the first three rows of T / times [R | -R C].
    static Matrix34d metricMatrix(double f, double a, double b, const Matrix44d& T);
    static Matrix34d metricMatrix(double f, double a, double b, const Matrix33d& R, const Vector3d& centre);

    // Row-major conversions.
    static Matrix34d vectorToMatrix(const VectorXd& v);
    static VectorXd matrixToVector(const Matrix34d& m);

private:
    bool _set = false;
    Matrix34d _P;
    Matrix33d _K;
    Matrix33d _R;
    VectorXd _t;
    VectorXd _C;

    ZK_STORED_BODY()
};

// Rotations from rotation vectors (axis times angle, radians).
struct ExponentialMap {
    // Rodrigues' formula; below an angle of 1e-12 the series in the unnormalised vector.
    static Matrix33d recomposeRotationMatrix(const Vector3d& omega);
    // Gram-Schmidt on the columns in order, in place.
    static void orthonormalizeRotationMatrix(Matrix33d& rotation);
    // The rotation vector of a rotation matrix (0 for the identity).
    static Vector3d decomposeRotationMatrix(const Matrix33d& rotation);
    // The rotation vector of a camera's rotation factor R, or of -R when R is improper: K R [I | -C] and
    // K (-R) [I | -C] are the same camera, and the decomposition's sign convention (K22 = -1) leaves the
    // factor of a camera built with K22 = +1 improper. Such a camera's rotation is near a half turn
    // about the optical axis, where the plain formula divides by sin(angle) ~ 0, so the vector comes
    // from the rotation's quaternion, which is exact at every angle.
    static Vector3d decomposeCameraRotation(const Matrix33d& rotation);
};

} // namespace Zelkor::Geomkit

ZK_STORED_CLASS(Zelkor::Geomkit::ProjectionMatrix, 0, track_never)
