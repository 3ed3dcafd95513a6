/*
 * Converts disparity to inverse depth by triangulating each pixel centre with its match in the
 * other view. preSample derives the camera centres, pseudo-inverses and viewing axis from the two
 * projections, and has to run before any pixel is converted. sample then walks its own range of
 * the output and calls inverseDepth per pixel; both only read that shared state, so ranges can be
 * worked on in parallel.
 */
#include "depth/zkDisparityToDepthConverter.h"

#include "zkTexelAt.h"

#include <binoq/zkPseudoInverse.h>
#include <geometry/zkPoint3DUpdater.h>
#include <geometry/zkProjectionMatrix.h>

#include <cmath>

namespace Zelkor::Geomkit {

namespace {

GvVec3 singleCentre(const Matrix34d& P)
{
    const ProjectionMatrix projection(P);
    const VectorXd& c = projection.getCentre();
    return {float(c(0)), float(c(1)), float(c(2))};
}

Vector3d widened(const GvVec3& v) { return {double(v.x), double(v.y), double(v.z)}; }

// The disparity of image pixel (x, y), or NaN where the texture has no texel for it.
GvVec2 disparityAt(const ZkTextureVec2& disparity, int x, int y)
{
    const GvVec2* texel = texelAt(disparity, x, y);
    return texel ? *texel : GvVec2(NAN, NAN);
}

} // namespace

// For a camera at z = -10 looking along +z the plane is (0, 0, 1, 10): a point at z = -20 gives
// -10 and is behind, while one on the plane gives 0 and is not.
bool isBehindCamera(const Vector4d& plane, const Vector3d& X)
{
    return plane(0) * X(0) + plane(1) * X(1) + plane(2) * X(2) + plane(3) < 0.0;
}

DisparityToDepthConverter::DisparityToDepthConverter(const Matrix34d& thisProjection,
                                                     const Matrix34d& otherProjection, bool behindCameraTest)
    : _thisProjection(thisProjection), _otherProjection(otherProjection), _behindCameraTest(behindCameraTest)
{
}

void DisparityToDepthConverter::calculateCentre()
{
    _thisCentre = singleCentre(_thisProjection);
    _otherCentre = singleCentre(_otherProjection);
}

void DisparityToDepthConverter::preSample()
{
    calculateCentre();
    _thisInverse = Numerics::PseudoInverse(MatrixXd(_thisProjection));
    _otherInverse = Numerics::PseudoInverse(MatrixXd(_otherProjection));
    // Normalised so that the scale of the projection matrix does not change the depth: a third row
    // of (0, 0, 2) gives the axis (0, 0, 1).
    _axis = _thisProjection.block<1, 3>(2, 0).transpose().normalized();
}

float DisparityToDepthConverter::inverseDepth(const Vector3d& p, const Vector3d& q) const
{
    const Vector3d thisCentre = widened(_thisCentre);
    Vector3d X;
    Point3DUpdater::triangulatePoint3DTwoView(X, _thisInverse, _otherInverse, thisCentre, widened(_otherCentre), p, q);
    // This has to come before the absolute value below, which drops the sign that tells front from
    // behind.
    if (_behindCameraTest && isBehindCamera(_thisProjection.row(2).transpose(), X))
        return kNoDepth;
    const float depth = float(std::fabs((X - thisCentre).dot(_axis)));
    // Not a number (rays that do not meet) fails the test as well as 0 does.
    return depth > 0.0f ? 1.0f / depth : kNoDepth;
}

void DisparityToDepthConverter::sample()
{
    int y0, y1, x0, x1;
    getYRange(y0, y1);
    getXRange(x0, x1);
    const ZkTextureVec2& disparity = *texture<0>();
    ZkTextureF& output = *texture<1>();
    for (int y = y0; y < y1; ++y) {
        // texel takes indices counted from the texture's origin, so the image position is shifted
        // once per row and the pointer then steps along it.
        ZkPixF* target = output.texel(x0 - output.xIndexer.origin, y - output.yIndexer.origin);
        const float v = float(y) + 0.5f;
        for (int x = x0; x < x1; ++x, ++target) {
            const GvVec2 d = disparityAt(disparity, x, y);
            const float u = float(x) + 0.5f;
            const Vector3d p(u, v, 1.0), q(u + d.x, v + d.y, 1.0);
            (*target)[0] = std::isfinite(q(0)) && std::isfinite(q(1)) ? inverseDepth(p, q) : kNoDepth;
        }
    }
}

} // namespace Zelkor::Geomkit
