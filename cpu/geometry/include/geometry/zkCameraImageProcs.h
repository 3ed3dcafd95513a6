#pragma once

#include "imaging/zkImgProc.h"
#include "imaging/zkTexture.h"

// Processors a camera runs on its working image. Each pass splits the window's rows over the workers;
// every worker takes all columns. The input is read straight from its pixels (no edge method): the window
// must lie inside the input.
namespace Zelkor::Geomkit {

// The horizontal and vertical 3x3 Sobel responses of a single-channel image (not divided by 8; y grows
// with the row index) into a two-vector image; (0, 0) on the window's border.
class CameraGradImageProc : public ZkImgProc2<ZkTextureF, ZkTextureVec2> {
public:
    void sample() override;
};

// Orientation in [0, 2 pi) (component 0) and magnitude (component 1) of the Sobel gradient; (0, 0) on the
// window's border.
class CameraMagOrientationImageProc : public ZkImgProc2<ZkTextureF, ZkTextureVec2> {
public:
    void sample() override;
};

// A rational approximation of atan2 (radians, in (-pi, pi]); fast_atan2f(0, 0) is 0.
float fast_atan2f(float y, float x);

} // namespace Zelkor::Geomkit
