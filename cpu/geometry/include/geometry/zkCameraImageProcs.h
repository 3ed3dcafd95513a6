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

// In-place separable Gaussian smoothing of a single-channel image: taps of a normalised window of radius
// ceil(2 sigma) that fall outside the window are dropped and the rest renormalised, so a constant image
// stays constant up to its border. A sigma of 0 or below leaves the image as it is.
class CameraGaussianBlur {
public:
    explicit CameraGaussianBlur(float sigma) : sigma(sigma) {}
    void process(ZkTextureF& image) const;

    float sigma;
};

// Erodes a mask in place into 0 and 1 along a cross of half-length b = int(radius + 0.5): a pixel stays 1
// only when every mask value on its row segment and its column segment of half-length b (clipped to the
// window) is above 0. A radius of 0 or below leaves the mask as it is.
class CameraErodeProc : public ZkImgProc1<ZkTextureF> {
public:
    explicit CameraErodeProc(float radius = 0.0f) : radius(radius) {}
    void preSample() override;
    void sample() override;
    void postSample() override;

    float radius;

private:
    ZkTextureF _work;
};

// A rational approximation of atan2 (radians, in (-pi, pi]); fast_atan2f(0, 0) is 0.
float fast_atan2f(float y, float x);

} // namespace Zelkor::Geomkit
