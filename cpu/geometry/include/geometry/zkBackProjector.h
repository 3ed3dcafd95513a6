#pragma once

#include "geometry/zkProjectionMatrix.h"
#include "imaging/zkVector.h"

namespace Zelkor::Geometry {

// The plane a X + b Y + c Z + d = 0.
struct Plane {
    float a = 0.0f, b = 0.0f, c = 0.0f, d = 0.0f;
};

} // namespace Zelkor::Geometry

namespace Zelkor::Geomkit {

// Maps an image position of one camera back into 3-D, in the coordinates of its projection: along the
// ray of the position, d = M (x, y, 1) with M = R^T K^+, from the camera centre C.
class BackProjector {
public:
    explicit BackProjector(const ProjectionMatrix& projection);

    // The point of the ray at axial depth 1 / inverseDepth (v = 0 gives a non-finite point).
    GvVec3 backProject(const GvVec2& x, double inverseDepth) const;
    // The same point in homogeneous form, in double precision: (d + s v C, s v) with s = d . axis. It
    // stays finite as v goes to 0, where it becomes the ray's point at infinity (d, 0).
    Vector4d backProjectHomogeneous(const GvVec2& x, double inverseDepth) const;
    // The point at a Euclidean distance in front of the camera.
    GvVec3 backProjectRay(const GvVec2& x, double distance) const;
    // Where the ray meets a plane (a ray parallel to the plane is not handled).
    GvVec3 intersectRayWithPlane(const GvVec2& x, const Geometry::Plane& plane) const;
    // The midpoint of the shortest segment between this camera's ray of x1 and the other's of x2.
    GvVec3 intersectRays(const GvVec2& x1, const GvVec2& x2, const BackProjector& other) const;
    // The distance along this camera's forward unit ray to its closest point to the other ray.
    double getRayIntersectionDepth(const GvVec2& x1, const GvVec2& x2, const BackProjector& other) const;

    const Vector3d& getCentre() const { return _C; }
    const Vector3d& getAxis() const { return _axis; }

private:
    Vector3d direction(const GvVec2& x) const { return _M * Vector3d(x.x, x.y, 1.0); }

    ProjectionMatrix _projection;
    Matrix33d _M;
    Vector3d _axis;
    Vector3d _C;
};

} // namespace Zelkor::Geomkit
