#include "features/zkScaleSpacePyramid.h"

#include "geometry/zkGaussianFilter.h"
#include "geometry/zkShares.h"

#include <algorithm>
#include <cmath>

namespace Zelkor::Geomkit {

namespace {

int scaledSize(double size)
{
    const double up = std::ceil(size);
    return up > 0.0 ? int(up) : int(size);
}

// A fresh level texture: offset 0, no edge method, default 0.
void allocateLevel(ZkTextureF& level, int width, int height)
{
    level.NewImage(0, 0, width, height);
    level.SetEdgeMethod(kZkEdgeNone, kZkEdgeNone);
    level.SetDefaultPixel({});
}

} // namespace

double accumulatedSigma(const ScaleSpacePyramid& pyramid, int n)
{
    const double k = std::pow(2.0, 1.0 / pyramid.numScales);
    return pyramid.blurIncrement * std::sqrt((1.0 - std::pow(k, 2.0 * n)) / (1.0 - k * k));
}

void ScaleSpacePyramid::setScaleSpace()
{
    clearBuffers();
    initialiseBuffers();
    const double k = std::pow(2.0, 1.0 / numScales);
    const float v = float((1.0 - k * k) / (1.0 - std::pow(k * k, numScales)));
    blurIncrement = double(std::sqrt(v) * 2.0f * float(kernelSize));
}

void ScaleSpacePyramid::initialiseBuffers()
{
    images = std::make_unique<ZkTextureF[]>(std::size_t(levelCount()));
    gradients = std::make_unique<ZkTextureVec2[]>(std::size_t(levelCount()));
}

void ScaleSpacePyramid::clearBuffers()
{
    mask.reset();
    for (int p = levelCount() - 1; images && p >= 0; --p)
        images[std::size_t(p)].FreeImage();
    for (int p = levelCount() - 1; gradients && p >= 0; --p)
        gradients[std::size_t(p)].FreeImage();
    images.reset();
    gradients.reset();
}

void ScaleSpacePyramid::createWorkingImage(const ZkMipTexF& image)
{
    const int w = image.width(), h = image.height();
    workingImageScale = std::min(2.0, std::min(ScaleSpaceParameters::WORKING_IMAGE_WIDTH / w,
                                               ScaleSpaceParameters::WORKING_IMAGE_WIDTH / h));
    sourceOffsetX = image.xIndexer.offset;
    sourceOffsetY = image.yIndexer.offset;
    ZkTextureF& level0 = images[0];
    allocateLevel(level0, scaledSize(w * workingImageScale), scaledSize(h * workingImageScale));

    // Working pixel centre (x + 0.5, y + 0.5) reads the source at (x + 0.5, y + 0.5) / scale, counted
    // from the source's first texel.
    const float inverse = 1.0f / float(workingImageScale);
    const bool area = workingImageScale < 1.0;
    const float ox = float(sourceOffsetX), oy = float(sourceOffsetY);
    forkItems(level0.height(), [&](int y) {
        Zelkor::ZkPixF* out = level0.row(y);
        const float sy = (float(y) + 0.5f) * inverse + oy;
        for (int x = 0; x < level0.width(); ++x) {
            const float sx = (float(x) + 0.5f) * inverse + ox;
            out[x] = area ? image.AreaSampleDelta(sx, sy, 0.5f * inverse, 0.5f * inverse) : image.BiLerpPixel(sx, sy);
        }
    });
}

void ScaleSpacePyramid::buildImagePyramid(const ZkMipTexF& image)
{
    setScaleSpace();
    createWorkingImage(image);
    const int w0 = images[0].width(), h0 = images[0].height();
    GeomkitUtilities::blurTextureGaussian(&images[0], &images[0], 0.5);

    const double k = std::pow(2.0, 1.0 / numScales);
    const float kf = float(k);
    for (int p = 1; p < levelCount(); ++p) {
        const ZkTextureF& previous = images[std::size_t(p - 1)];
        ZkTextureF blurred(previous); // layout and default only
        blurred.SetEdgeMethod(kZkEdgeNone, kZkEdgeNone);
        GeomkitUtilities::blurTextureGaussian(&previous, &blurred, blurIncrement);
        ZkTextureF& level = images[std::size_t(p)];
        const double shrink = std::pow(k, p);
        allocateLevel(level, scaledSize(w0 / shrink), scaledSize(h0 / shrink));
        forkItems(level.height(), [&](int y) {
            Zelkor::ZkPixF* out = level.row(y);
            const float sy = (float(y) + 0.5f) * kf;
            for (int x = 0; x < level.width(); ++x)
                out[x] = blurred.BiLerpPixel((float(x) + 0.5f) * kf, sy);
        });
    }
    for (int p = 0; p < levelCount(); ++p)
        computeGradientImage(images[std::size_t(p)], gradients[std::size_t(p)]);
}

GvVec2 ScaleSpacePyramid::toImage(GvVec2 level0) const
{
    const float s = scaleTotal();
    const GvVec2 o = imageOffset();
    return {level0.x / s + o.x, level0.y / s + o.y};
}

GvVec2 ScaleSpacePyramid::toLevel0(GvVec2 image) const
{
    const float s = scaleTotal();
    const GvVec2 o = imageOffset();
    return {(image.x - o.x) * s, (image.y - o.y) * s};
}

void computeGradientImage(const ZkTextureF& image, ZkTextureVec2& gradient)
{
    const int w = image.width(), h = image.height();
    gradient.NewImage(image.xIndexer.offset, image.yIndexer.offset, image.xIndexer.offset + w,
                      image.yIndexer.offset + h);
    const auto cut = [](float v) { return std::fabs(v) > 0.001f ? v : 0.0f; };
    forkItems(h, [&](int y) {
        const Zelkor::ZkPixF* row = image.row(y);
        const Zelkor::ZkPixF* above = y > 0 ? image.row(y - 1) : nullptr;
        const Zelkor::ZkPixF* below = y + 1 < h ? image.row(y + 1) : nullptr;
        const auto at = [](const Zelkor::ZkPixF* line, int x) { return line ? line[x].c[0] : 0.0f; };
        GvVec2* out = gradient.row(y);
        for (int x = 0; x < w; ++x) {
            const float right = x + 1 < w ? row[x + 1].c[0] : 0.0f, left = x > 0 ? row[x - 1].c[0] : 0.0f;
            out[x] = GvVec2(cut(right - left), cut(at(below, x) - at(above, x)));
        }
    });
}

} // namespace Zelkor::Geomkit
