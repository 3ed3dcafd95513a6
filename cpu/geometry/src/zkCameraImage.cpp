// A camera's image preparation: the working image, its gradient, the two mip chains and the masks.
#include "geometry/zkCamera.h"

#include "geometry/zkCameraImageProcs.h"
#include "geometry/zkFeature.h"
#include "geometry/zkStructureAndMotionParameters.h"
#include "geometry/zkZeroPlacement.h"
#include "imaging/zkFunctors.h"
#include "imaging/zkGradient.h"
#include "imaging/zkImageResizer.h"

#include <base/zkException.h>

#include <algorithm>
#include <cmath>

namespace Zelkor::Geomkit {

namespace {

// Fills the working image from the input: working pixel centre (x + 0.5, y + 0.5) reads the input at
// that position / u, by area over a footprint of 1 / u from the input's mip chain, or bilinearly.
class WorkingImageSampler : public ZkImgProc1<ZkTextureF> {
public:
    // Keeps references only, so the input and the chain must outlive the processing call. A null
    // chain selects bilinear reading.
    WorkingImageSampler(const ZkTextureF& input, const ZkMipTexF* chain, float u) : _input(input), _chain(chain), _u(u) {}

    void sample() override
    {
        ZkTextureF& out = *texture<0>();
        int y0, y1, x0, x1;
        getYRange(y0, y1);
        getXRange(x0, x1);
        const float inverse = 1.0f / _u;
        for (int y = y0; y < y1; ++y) {
            // Texel storage starts at zero, while x and y are image positions, hence the
            // subtraction of the origin.
            Zelkor::ZkPixF* target = out.texel(x0 - out.xIndexer.origin, y - out.yIndexer.origin);
            // Adding the half keeps pixel centres aligned. With u = 0.5 the inverse is 2, so
            // working pixel 3 reads at 7.0, the middle of the input span from 6 to 8.
            const float sy = (float(y) + 0.5f) * inverse;
            for (int x = x0; x < x1; ++x, ++target) {
                const float sx = (float(x) + 0.5f) * inverse;
                *target = _chain ? _chain->AreaSampleDelta(sx, sy, inverse, inverse) : _input.BiLerpPixel(sx, sy);
            }
        }
    }

private:
    const ZkTextureF& _input;
    const ZkMipTexF* _chain;
    float _u;
};

} // namespace

// Takes the path without mip chains: the working image is read bilinearly, and any chains from an
// earlier call stay as they were.
void Camera::setWorkingImage(ZkTextureF& image, float proxyScale, bool smooth)
{
    setWorkingImageFrom(image, proxyScale, smooth, false);
}

void Camera::setLuminanceImage(ZkTextureF& luminance, float proxyScale, bool smooth)
{
    setWorkingImageFrom(luminance, proxyScale, smooth, true);
}

// Shared path of both setters. The order matters: the box and scale come first, then the chains
// that the sampler reads, then the working image, the optional blur, and last the gradient, which
// therefore sees the blurred pixels.
void Camera::setWorkingImageFrom(ZkTextureF& input, float proxyScale, bool smooth, bool chains)
{
    // The negated comparison also rejects NaN, which a plain test for zero or less would let
    // through.
    if (!(proxyScale > 0.0f) || !std::isfinite(proxyScale))
        throw Zelkor::Exceptions::BadValue("Camera::setLuminanceImage()", "Geomkit/src/zkCameraImage", __LINE__,
                                           "Camera image proxy scale");
    const int W = input.width(), H = input.height();
    // The box is in full-size pixels, not input pixels. An input 960 wide at proxy scale 0.5 gives
    // a box from 0 to 1919.
    _workingBox = {0, 0, int(float(W) / proxyScale) - 1, int(float(H) / proxyScale) - 1};
    // The smaller ratio makes both sides fit the working size. Multiplying by the proxy scale
    // expresses the result relative to the full-size frame.
    float scale = std::min(StructureAndMotionParameters::WORKING_IMAGE_WIDTH / float(W),
                           StructureAndMotionParameters::WORKING_IMAGE_HEIGHT / float(H)) *
                  proxyScale;
    // The cap applies relative to the full-size frame, so a small proxy may still be enlarged by u
    // below.
    if (scale > 1.0f)
        scale = 1.0f;
    _workingScale = double(scale);
    if (chains)
        input.SetEdgeMethod(kZkEdgeClamp, kZkEdgeClamp);

    const ZeroPlacement placement(input);
    if (chains) {
        imageMipMap.setTextureFrom(input);
        // A blank texture of the input's size sets up the gradient levels, which the loop then
        // fills. Each gradient comes from the image level of the same index, not from shrinking a
        // finer gradient.
        gradientMipMap.setTextureFrom(ZkTextureVec2(W, H));
        for (int i = 0; i < imageMipMap.levelCount(); ++i) {
            TrivialGradientSampler gradient;
            gradient.scale = 0.5f; // central differences; tiny raw differences are zeroed first
            gradient.angle = 0.0f;
            gradient.flags = TrivialGradientSampler::kSuppressTiny;
            gradient.process(&imageMipMap.level(i), &gradientMipMap.level(i));
        }
    }

    // Converts input pixels to working pixels. A working scale of 0.25 with a proxy scale of 0.5
    // gives u = 0.5, and an input width of 961 then rounds up from 480.5 to 481.
    const float u = float(_workingScale / double(proxyScale));
    const int width = int(std::ceil(float(W) * u)), height = int(std::ceil(float(H) * u));
    workingImage.NewImage(0, 0, width, height);
    WorkingImageSampler(input, chains ? &imageMipMap : nullptr, u).process(workingImage);
    if (smooth)
        CameraGaussianBlur(IMAGE_SMOOTH_GAUSSIAN_SIGMA).process(workingImage);
    gradientImage.NewImage(0, 0, width, height);
    CameraGradImageProc().process(&workingImage, &gradientImage);
}

// Multiplies the mask into the gradient only; the working image and the chains keep their values.
// It needs a gradient, so it does nothing before a working image is set.
void Camera::applyMask(const ZkTextureF& mask, float proxyScale)
{
    if (!gradientImage.data())
        return;
    ZkTextureF resized(gradientImage.width(), gradientImage.height());
    // The resized mask takes the gradient's origin so that both cover the same image positions
    // when multiplied.
    resized.PlaceAt(gradientImage.xIndexer.origin, gradientImage.yIndexer.origin);
    ZkImageResizerProc<Zelkor::ZkPixF> resizer;
    resizer.mode = 0;
    // The mask has its own proxy scale, which may differ from that of the image, so the factor is
    // worked out again here.
    resizer.scaleX = resizer.scaleY = float(_workingScale / double(proxyScale));
    resizer.process(const_cast<ZkTextureF*>(&mask), &resized);
    PixelFunctor::MultiplyByMask multiply;
    Processor::ProcessWithFunctor(resized, gradientImage, multiply);
}

// Deletes features by the mask value under them, where scale converts feature positions to mask
// pixels.
void Camera::applyMaskToFeatures(const ZkTextureF& mask, float scale, bool removeWhereSet)
{
    auto kept = _features.begin();
    for (Feature* feature : _features) {
        const GvVec2& p = feature->getPosition();
        const float v = mask.GetPixel(int(p.x * scale), int(p.y * scale))[0];
        // Only the extremes remove a feature: nearly one when removing where set, nearly zero
        // otherwise. A soft edge value such as 0.5 keeps the feature in both modes.
        if (removeWhereSet ? v > 0.9999f : v < 0.0001f)
            delete feature;
        else
            *kept++ = feature;
    }
    _features.erase(kept, _features.end());
}

// Assigning empty textures drops the contents of both chains, which have to be rebuilt through
// setLuminanceImage before further use.
void Camera::releaseImages()
{
    workingImage.FreeImage();
    gradientImage.FreeImage();
    imageMipMap.setTextureFrom(ZkTextureF());
    gradientMipMap.setTextureFrom(ZkTextureVec2());
}

} // namespace Zelkor::Geomkit
