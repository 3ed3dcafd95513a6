#pragma once

#include <geometry/zkBackProjector.h>
#include <geometry/zkProjectionMatrix.h>

#include <imaging/zkImgProc.h>
#include <imaging/zkTexture.h>

#include <limits>

namespace Zelkor::Geomkit {

// Turns the inverse depth of one view of a stereo pair into its disparity towards the other view: each
// pixel centre is placed on its ray at depth 1 / w along this camera's viewing axis, projected by the
// other camera, and the output is the offset from the pixel centre to the projected position.
//
// Input: a single-channel inverse-depth texture; output: a two-vector texture, processed over its own
// box. An inverse depth of 0 (a point at infinity) gives the limit of the offset, the projection of the
// ray's direction. A pixel gets (0, 0) where there is no depth (a value at or above kNoDepth, or not a
// number), where the depth texture does not cover it, or where the projection is not finite.
class DepthToDisparity : public ZkImgProc2<ZkTextureF, ZkTextureVec2> {
public:
    static constexpr float kNoDepth = std::numeric_limits<float>::max();

    DepthToDisparity(const Matrix34d& thisProjection, const Matrix34d& otherProjection);

    void sample() override;

private:
    GvVec2 offset(int x, int y, float inverseDepth) const;

    BackProjector _thisCamera;
    ProjectionMatrix _otherCamera;
};

} // namespace Zelkor::Geomkit
