#include "depth/zkDepthToDisparity.h"

#include "zkTexelAt.h"

#include <cmath>

namespace Zelkor::Geomkit {

namespace {

// The inverse depth of image pixel (x, y), or NaN (no depth) where the texture has no texel for it.
float inverseDepthAt(const ZkTextureF& depth, int x, int y)
{
    const ZkPixF* texel = texelAt(depth, x, y);
    return texel ? (*texel)[0] : NAN;
}

} // namespace

DepthToDisparity::DepthToDisparity(const Matrix34d& thisProjection, const Matrix34d& otherProjection)
    : _thisCamera(ProjectionMatrix(thisProjection)), _otherCamera(otherProjection)
{
}

GvVec2 DepthToDisparity::offset(int x, int y, float inverseDepth) const
{
    const float u = float(x) + 0.5f, v = float(y) + 0.5f;
    // Homogeneous all the way, so that an inverse depth of 0 projects the ray's direction (the limit of
    // the offset) instead of a point at infinity.
    const Vector3d projected = _otherCamera.getMatrix() * _thisCamera.backProjectHomogeneous(GvVec2(u, v), inverseDepth);
    const GvVec2 result(float(float(projected(0) / projected(2)) - float(x)) - 0.5f,
                        float(float(projected(1) / projected(2)) - float(y)) - 0.5f);
    return std::isfinite(result.x) && std::isfinite(result.y) ? result : GvVec2(0.0f, 0.0f);
}

void DepthToDisparity::sample()
{
    int y0, y1, x0, x1;
    getYRange(y0, y1);
    getXRange(x0, x1);
    const ZkTextureF& depth = *texture<0>();
    ZkTextureVec2& output = *texture<1>();
    for (int y = y0; y < y1; ++y) {
        GvVec2* target = output.texel(x0 - output.xIndexer.origin, y - output.yIndexer.origin);
        for (int x = x0; x < x1; ++x, ++target) {
            const float w = inverseDepthAt(depth, x, y);
            *target = w < kNoDepth ? offset(x, y, w) : GvVec2(0.0f, 0.0f);
        }
    }
}

} // namespace Zelkor::Geomkit
