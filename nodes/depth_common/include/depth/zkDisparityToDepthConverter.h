#pragma once

#include <binoq/zkMatrixTypes.h>

#include <imaging/zkImgProc.h>
#include <imaging/zkTexture.h>
#include <imaging/zkVector.h>

#include <limits>

namespace Zelkor::Geomkit {

// Turns the disparity of one view of a stereo pair into inverse depth. Each pixel centre p and its match
// p + disparity in the other view are triangulated through the two cameras (the midpoint of the shortest
// segment between their rays); the output is 1 / |(X - C_this) . a|, the inverse of the point's depth
// along this camera's viewing axis a (the direction of the third row of P_this).
//
// Input: a two-vector disparity texture; output: a single-channel float texture, processed over its own
// box. A pixel gets kNoDepth where there is no finite positive depth: a disparity that is not finite, rays
// that do not meet (parallel rays, identical cameras), a pixel the disparity texture does not cover, or,
// with the behind-camera test on, a point behind this camera.
class DisparityToDepthConverter : public ZkImgProc2<ZkTextureVec2, ZkTextureF> {
public:
    static constexpr float kNoDepth = std::numeric_limits<float>::max();

    DisparityToDepthConverter(const Matrix34d& thisProjection, const Matrix34d& otherProjection,
                              bool behindCameraTest = false);

    // The camera centres of both projections, in single precision (read by preSample).
    void calculateCentre();
    void preSample() override;
    void sample() override;

    const GvVec3& getThisCentre() const { return _thisCentre; }
    const GvVec3& getOtherCentre() const { return _otherCentre; }

private:
    float inverseDepth(const Vector3d& p, const Vector3d& q) const;

    Matrix34d _thisProjection;
    Matrix34d _otherProjection;
    GvVec3 _thisCentre;
    GvVec3 _otherCentre;
    bool _behindCameraTest;
    // Filled by preSample, read by every worker.
    Eigen::Matrix<double, 4, 3, kFixedMatrixOptions> _thisInverse;
    Eigen::Matrix<double, 4, 3, kFixedMatrixOptions> _otherInverse;
    Vector3d _axis;
};

// True when the point lies on the negative side of the plane: plane . (X, 1) < 0.
bool isBehindCamera(const Vector4d& plane, const Vector3d& X);

} // namespace Zelkor::Geomkit
