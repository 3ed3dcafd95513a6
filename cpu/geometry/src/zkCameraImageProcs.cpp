/*
 * Computes image gradients, either as raw components or as orientation and magnitude, and also
 * blurs images and shrinks masks. Both gradient processors share one Sobel loop and differ only in
 * the function that turns gx and gy into an output pixel. Erosion runs in stages: a work texture
 * is prepared, two sampling passes fill it while the mask stays unchanged, and the result is
 * copied back at the end.
 */
#include "geometry/zkCameraImageProcs.h"

#include "geometry/zkGaussianFilter.h"

#include <algorithm>

#include <cmath>

namespace Zelkor::Geomkit {

namespace {

constexpr float kPi = 3.1415927f;
constexpr float kHalfPi = 1.5707963f;

// Reads the input at image position (x, y) straight from its pixels.
struct Pixels {
    // There is no bounds check here, so callers must keep the coordinates inside the stored
    // pixels.
    const ZkTextureF& image;
    float operator()(int x, int y) const
    {
        return image.texel(x - image.xIndexer.origin, y - image.yIndexer.origin)->c[0];
    }
};

// Applies unnormalised Sobel weights: a ramp rising by 1 per pixel gives a gradient of 8. The
// write function decides what is stored for each pixel.
template <class Write> void sobelOverWindow(const ZkImgProc& proc, const ZkTextureF& in, ZkTextureVec2& out, Write write)
{
    int y0, y1, x0, x1;
    proc.getYRange(y0, y1);
    proc.getXRange(x0, x1);
    const ZkImgProc::Window& window = proc.window;
    const Pixels p{in};
    for (int y = y0; y < y1; ++y) {
        GvVec2* target = out.texel(x0 - out.xIndexer.origin, y - out.yIndexer.origin);
        // The border is taken from the whole window, not from the range of this call, so a split
        // into ranges leaves no zero lines at the seams. Border pixels get zero because their
        // neighbours may not exist.
        const bool borderRow = y == window.y0 || y == window.y1 - 1;
        for (int x = x0; x < x1; ++x, ++target) {
            if (borderRow || x == window.x0 || x == window.x1 - 1) {
                *target = GvVec2(0.0f, 0.0f);
                continue;
            }
            const float gx = 2.0f * (p(x + 1, y) - p(x - 1, y)) + p(x + 1, y - 1) - p(x - 1, y - 1) + p(x + 1, y + 1) -
                             p(x - 1, y + 1);
            const float gy = 2.0f * (p(x, y + 1) - p(x, y - 1)) + p(x - 1, y + 1) - p(x - 1, y - 1) + p(x + 1, y + 1) -
                             p(x + 1, y - 1);
            *target = write(gx, gy);
        }
    }
}

} // namespace

// Approximates the arctangent with a rational formula, giving radians between -pi and pi. For y =
// 1 and x = 1 it returns about 0.7895, where the exact value is 0.7854.
float fast_atan2f(float y, float x)
{
    // Handled apart to avoid dividing by zero; the zero vector gets angle 0.
    if (x == 0.0f)
        return y > 0.0f ? kHalfPi : (y == 0.0f ? 0.0f : -kHalfPi);
    const float z = y / x;
    if (std::fabs(z) < 1.0f) {
        const float a = z / (1.0f + 0.28f * z * z);
        if (x < 0.0f)
            return y < 0.0f ? a - kPi : a + kPi;
        return a;
    }
    // For steep slopes the formula works on the reciprocal, measured from a quarter turn. With y =
    // -1 and x = 1, a is about 2.352, and subtracting pi gives -0.7895.
    const float a = kHalfPi - z / (z * z + 0.28f);
    return y < 0.0f ? a - kPi : a;
}

void CameraGradImageProc::sample()
{
    sobelOverWindow(*this, *texture<0>(), *texture<1>(), [](float gx, float gy) { return GvVec2(gx, gy); });
}

// Stores orientation in the first component and magnitude in the second. The angle uses the same
// approximation as fast_atan2f.
void CameraMagOrientationImageProc::sample()
{
    sobelOverWindow(*this, *texture<0>(), *texture<1>(), [](float gx, float gy) {
        float orientation;
        if (gx != 0.0f) {
            const float z = gy / gx;
            if (std::fabs(z) < 1.0f) {
                orientation = z / (1.0f + 0.28f * z * z);
                if (gx < 0.0f)
                    orientation = gy < 0.0f ? orientation - kPi : orientation + kPi;
            } else {
                orientation = kHalfPi - z / (z * z + 0.28f);
                if (gy < 0.0f)
                    orientation -= kPi;
            }
            // Negative angles move up by one full turn: gx = 1 with gy = -1 gives -0.7895, stored
            // as about 5.494.
            if (orientation < 0.0f)
                orientation += 2.0f * kPi;
        } else {
            // A gradient pointing straight along negative y gets three quarters of a turn,
            // matching the wrapped range above.
            orientation = gy > 0.0f ? kHalfPi : (gy < 0.0f ? 4.712389f : 0.0f);
        }
        return GvVec2(orientation, std::sqrt(gx * gx + gy * gy));
    });
}

} // namespace Zelkor::Geomkit

namespace Zelkor::Geomkit {

// Blurs in place, with the same image as source and target. A zero, negative or NaN sigma leaves
// the image unchanged.
void CameraGaussianBlur::process(ZkTextureF& image) const
{
    if (!(sigma > 0.0f) || !image.data())
        return;
    GeomkitUtilities::blurTextureGaussian(&image, &image, double(sigma));
}

void CameraErodeProc::preSample()
{
    if (!(radius > 0.0f))
        return;
    const ZkTextureF& mask = *texture<0>();
    _work.FreeImage();
    // Copying the indexer gives the work texture the mask's size and origin, so the same x and y
    // address both.
    static_cast<ZkTexIndexer&>(_work) = static_cast<const ZkTexIndexer&>(mask);
    _work.SetDefaultPixel({});
    _work.MakeData();
    _work.SetDefaultPixel(mask.defaultPixel());
    // The first pass tests along rows, the second along columns.
    setCallsToSample(2);
}

// A pixel survives only if the mask is positive along its row and its column within b pixels. Both
// passes read the original mask, so the tested shape is a cross: a hole that is only diagonal to a
// pixel does not remove it.
void CameraErodeProc::sample()
{
    if (!(radius > 0.0f))
        return;
    const ZkTextureF& mask = *texture<0>();
    // Rounds to the nearest whole pixel: 1.4 gives 1 and 1.5 gives 2.
    const int b = int(radius + 0.5f);
    int y0, y1, x0, x1;
    getYRange(y0, y1);
    getXRange(x0, x1);
    const auto at = [](const ZkTextureF& t, int x, int y) -> float& {
        return t.texel(x - t.xIndexer.origin, y - t.yIndexer.origin)->c[0];
    };
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            float& out = at(_work, x, y);
            if (sampleCall == 0) {
                out = 1.0f;
                // Clamping to the window means that the area outside does not count as empty, so
                // the mask is not eaten away from its edges. With b = 1, a row of 1 1 1 0 1
                // becomes 1 1 0 0 0.
                for (int i = std::max(window.x0, x - b); i <= std::min(window.x1 - 1, x + b); ++i)
                    if (!(at(mask, i, y) > 0.0f)) {
                        out = 0.0f;
                        break;
                    }
            } else if (out > 0.0f) {
                for (int j = std::max(window.y0, y - b); j <= std::min(window.y1 - 1, y + b); ++j)
                    if (!(at(mask, x, j) > 0.0f)) {
                        out = 0.0f;
                        break;
                    }
            }
        }
}

// Copying waits until both passes are over, because they still read the mask. The result is
// strictly 0 or 1, so soft mask values are lost.
void CameraErodeProc::postSample()
{
    if (!(radius > 0.0f))
        return;
    ZkTextureF& mask = *texture<0>();
    for (int y = window.y0; y < window.y1; ++y)
        for (int x = window.x0; x < window.x1; ++x)
            mask.texel(x - mask.xIndexer.origin, y - mask.yIndexer.origin)->c[0] =
                _work.texel(x - _work.xIndexer.origin, y - _work.yIndexer.origin)->c[0];
    _work.FreeImage();
}

} // namespace Zelkor::Geomkit
