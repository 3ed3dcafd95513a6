/*
 * Turns image positions seen by one camera into points in space: at a given depth or distance, on
 * a plane, or where the ray passes closest to another camera's ray. The constructor takes the
 * centre and unit axis from the projection once, and the methods only read them. The work is in
 * double; points returned as GvVec3 are narrowed to float last.
 */
#include "geometry/zkBackProjector.h"

#include "binoq/zkPseudoInverse.h"

#include <cmath>

namespace Zelkor::Geomkit {

namespace {

constexpr double kSmallest = 1.1754943508222875e-38; // 2^-126

GvVec3 toPoint(const Vector3d& v)
{
    return {float(v(0)), float(v(1)), float(v(2))};
}

} // namespace

BackProjector::BackProjector(const ProjectionMatrix& projection) : _projection(projection)
{
    _M = projection.getR().transpose() * Numerics::PseudoInverse(projection.getK());
    _axis = Vector3d(projection.getMatrix().block<1, 3>(2, 0).transpose()).normalized();
    const VectorXd& c = projection.getCentre();
    _C = Vector3d(c(0), c(1), c(2));
}

GvVec3 BackProjector::backProject(const GvVec2& x, double inverseDepth) const
{
    // Dividing by d.dot(_axis) measures depth along the axis and cancels the length and sign of d:
    // with a dot product of 2 and inverseDepth 0.25 the offset is 2 * d, which is 4 along the
    // axis.
    const Vector3d d = direction(x);
    return toPoint(_C + d / (d.dot(_axis) * inverseDepth));
}

Vector4d BackProjector::backProjectHomogeneous(const GvVec2& x, double inverseDepth) const
{
    // The point of backProject multiplied through by scale, so inverseDepth 0 gives the point at
    // infinity (d, 0) without a division.
    const Vector3d d = direction(x);
    const double scale = d.dot(_axis) * inverseDepth;
    Vector4d X;
    X << d + scale * _C, scale;
    return X;
}

GvVec3 BackProjector::backProjectRay(const GvVec2& x, double distance) const
{
    Vector3d d = direction(x);
    if (d.dot(_axis) < 0.0)
        d = -d;
    return toPoint(_C + d * (distance / d.norm()));
}

GvVec3 BackProjector::intersectRayWithPlane(const GvVec2& x, const Geometry::Plane& plane) const
{
    const Vector3d d = direction(x);
    const Vector3d n(plane.a, plane.b, plane.c);
    const float s = float(-(n.dot(_C) + double(plane.d)) / n.dot(d));
    return toPoint(_C + double(s) * d);
}

namespace {

Vector3d unitIfLong(const Vector3d& d)
{
    const double n = d.norm();
    return n > kSmallest ? Vector3d(d / n) : d;
}

} // namespace

GvVec3 BackProjector::intersectRays(const GvVec2& x1, const GvVec2& x2, const BackProjector& other) const
{
    const Vector3d d1 = unitIfLong(direction(x1)), d2 = unitIfLong(other.direction(x2));
    const Vector3d w = other._C - _C;
    const double c = d1.dot(d2);
    // t1 and t2 give the closest points of the two lines, averaged below; 1 - c * c nears 0 as the
    // rays become parallel.
    const double t1 = (d1 - c * d2).dot(w) / (1.0 - c * c);
    const double t2 = (c * d1 - d2).dot(w) / (1.0 - c * c);
    return toPoint(((_C + t1 * d1) + (other._C + t2 * d2)) / 2.0);
}

double BackProjector::getRayIntersectionDepth(const GvVec2& x1, const GvVec2& x2, const BackProjector& other) const
{
    Vector3d d1 = unitIfLong(direction(x1));
    if (d1.dot(_axis) < 0.0)
        d1 = -d1;
    const Vector3d d2 = unitIfLong(other.direction(x2));
    const Vector3d w = other._C - _C;
    const double c = d1.dot(d2);
    return (d1 - c * d2).dot(w) / (1.0 - c * c);
}

} // namespace Zelkor::Geomkit
