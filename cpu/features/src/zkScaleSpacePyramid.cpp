#include "features/zkScaleSpacePyramid.h"

#include "geometry/zkGaussianFilter.h"
#include "features/zkChunkedFork.h"
#include "geometry/zkShares.h"

#include <base/zkVectorClones.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>
#include <vector>

namespace Zelkor::Geomkit {

namespace {

// The shortest band of rows a worker takes when sampling a level or its gradients.
constexpr int kRowsPerBand = 8;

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

// Where a line of bilinear samples falls: for sample i, the texel before it (-1 when the sample needs the
// source's edge handling) and its weight towards the next texel, computed as BiLerpPixel computes them.
struct SampleLine {
    std::vector<int> texel;
    std::vector<float> weight;

    SampleLine(const std::vector<float>& at, int offset, int resolution) : texel(at.size()), weight(at.size())
    {
        for (std::size_t i = 0; i < at.size(); ++i) {
            const float f = at[i] - 0.5f - float(offset);
            const float below = std::floor(f);
            weight[i] = f - below;
            texel[i] = below >= 0.0f && below < float(resolution - 1) ? int(below) : -1;
        }
    }
};

// Rows of bilinear samples of source: out[x] = source.BiLerpPixel(xs[x], ys[y]) for row y, bit for bit.
// Samples whose four texels lie inside the source interpolate from a row pair directly, the rest go
// through BiLerpPixel and its edge handling.
class Resampler {
public:
    Resampler(const ZkTextureF& source, std::vector<float> xs, std::vector<float> ys)
        : _source(source), _xs(std::move(xs)), _ys(std::move(ys)), _columns(_xs, source.xIndexer.offset, source.width()),
          _rows(_ys, source.yIndexer.offset, source.height())
    {
    }

    void row(int y, Zelkor::ZkPixF* out) const
    {
        const int width = int(_xs.size());
        const int j = _rows.texel[std::size_t(y)];
        if (j < 0) {
            for (int x = 0; x < width; ++x)
                out[x] = _source.BiLerpPixel(_xs[std::size_t(x)], _ys[std::size_t(y)]);
            return;
        }
        const Zelkor::ZkPixF* upper = _source.row(j);
        const Zelkor::ZkPixF* lower = _source.row(j + 1);
        const float ty = _rows.weight[std::size_t(y)];
        for (int x = 0; x < width; ++x) {
            const int i = _columns.texel[std::size_t(x)];
            if (i < 0) {
                out[x] = _source.BiLerpPixel(_xs[std::size_t(x)], _ys[std::size_t(y)]);
                continue;
            }
            const float tx = _columns.weight[std::size_t(x)];
            const float a = upper[i].c[0] + (upper[i + 1].c[0] - upper[i].c[0]) * tx;
            const float b = lower[i].c[0] + (lower[i + 1].c[0] - lower[i].c[0]) * tx;
            out[x].c[0] = a + (b - a) * ty;
        }
    }

private:
    const ZkTextureF& _source;
    std::vector<float> _xs, _ys;
    SampleLine _columns, _rows;
};

// Fills every row of level by makeRow(y, row), the workers taking bands of rows.
template <class MakeRow> void fillRows(ZkTextureF& level, MakeRow&& makeRow)
{
    forkRowBands(level.height(), [&](int begin, int end) {
        for (int y = begin; y < end; ++y)
            makeRow(y, level.row(y));
    }, kRowsPerBand);
}

// Columns 1 .. w - 2 of a gradient row: central differences of row across and of below and above down,
// components of magnitude 0.001 or less set to 0.
ZK_VECTOR_CLONES void gradientRow(GvVec2* __restrict out, const float* __restrict row, const float* __restrict above,
                                  const float* __restrict below, int w)
{
    for (int x = 1; x < w - 1; ++x) {
        const float across = row[x + 1] - row[x - 1], down = below[x] - above[x];
        out[x].x = std::fabs(across) > 0.001f ? across : 0.0f;
        out[x].y = std::fabs(down) > 0.001f ? down : 0.0f;
    }
}

// The sample positions (i + 0.5) step + origin, i = 0 .. count - 1, as single-precision pixel centres.
std::vector<float> sampleCentres(int count, float step, float origin)
{
    std::vector<float> at(static_cast<std::size_t>(std::max(count, 0)));
    for (int i = 0; i < count; ++i)
        at[std::size_t(i)] = (float(i) + 0.5f) * step + origin;
    return at;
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

ScaleSpacePyramid::WorkingImageRows ScaleSpacePyramid::prepareWorkingImage(const ZkMipTexF& image)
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
    std::vector<float> xs = sampleCentres(level0.width(), inverse, float(sourceOffsetX));
    std::vector<float> ys = sampleCentres(level0.height(), inverse, float(sourceOffsetY));
    if (workingImageScale >= 1.0) {
        auto resampler = std::make_shared<const Resampler>(image, std::move(xs), std::move(ys));
        return [resampler](int y, Zelkor::ZkPixF* out) { resampler->row(y, out); };
    }
    return [&image, xs = std::move(xs), ys = std::move(ys), inverse](int y, Zelkor::ZkPixF* out) {
        for (std::size_t x = 0; x < xs.size(); ++x)
            out[x] = image.AreaSampleDelta(xs[x], ys[std::size_t(y)], 0.5f * inverse, 0.5f * inverse);
    };
}

namespace {

// The gradient image's layout for image, true when it has texels.
bool allocateGradient(const ZkTextureF& image, ZkTextureVec2& gradient)
{
    gradient.NewImage(image.xIndexer.offset, image.yIndexer.offset, image.xIndexer.offset + image.width(),
                      image.yIndexer.offset + image.height());
    return image.width() > 0 && image.height() > 0;
}

// Row y of the gradient image (allocated) of image.
void gradientOfRow(const ZkTextureF& image, ZkTextureVec2& gradient, int y)
{
    static_assert(sizeof(Zelkor::ZkPixF) == sizeof(float), "a row of single-channel texels is a row of floats");
    const int w = image.width(), h = image.height();
    thread_local std::vector<float> zeros;
    if (y == 0 || y + 1 == h)
        zeros.assign(std::size_t(w), 0.0f);
    const float* row = &image.row(y)->c[0];
    const float* above = y > 0 ? &image.row(y - 1)->c[0] : zeros.data();
    const float* below = y + 1 < h ? &image.row(y + 1)->c[0] : zeros.data();
    GvVec2* out = gradient.row(y);
    const auto cut = [](float v) { return std::fabs(v) > 0.001f ? v : 0.0f; };
    out[0] = GvVec2(cut((w > 1 ? row[1] : 0.0f) - 0.0f), cut(below[0] - above[0]));
    gradientRow(out, row, above, below, w);
    if (w > 1)
        out[w - 1] = GvVec2(cut(0.0f - row[w - 2]), cut(below[w - 1] - above[w - 1]));
}

} // namespace

void ScaleSpacePyramid::createWorkingImage(const ZkMipTexF& image)
{
    fillRows(images[0], prepareWorkingImage(image));
}

void ScaleSpacePyramid::buildImagePyramid(const ZkMipTexF& image)
{
    setScaleSpace();
    // Level 0 is the working image blurred: its rows are made as the blur asks for them, so the working
    // image itself is never stored.
    static_assert(sizeof(Zelkor::ZkPixF) == sizeof(float), "a row of single-channel texels is a row of floats");
    const WorkingImageRows workingRows = prepareWorkingImage(image);
    GeomkitUtilitiesImpl::GaussianBlur(0.5).processRows(
        [&](int j, float* line) {
            workingRows(j, reinterpret_cast<Zelkor::ZkPixF*>(line));
            return static_cast<const float*>(line);
        },
        images[0]);
    const int w0 = images[0].width(), h0 = images[0].height();

    const double k = std::pow(2.0, 1.0 / numScales);
    const float kf = float(k);
    const auto buildLevel = [&](int p) {
        const ZkTextureF& previous = images[std::size_t(p - 1)];
        ZkTextureF blurred(previous); // layout and default only
        blurred.SetEdgeMethod(kZkEdgeNone, kZkEdgeNone);
        GeomkitUtilities::blurTextureGaussian(&previous, &blurred, blurIncrement);
        ZkTextureF& level = images[std::size_t(p)];
        const double shrink = std::pow(k, p);
        allocateLevel(level, scaledSize(w0 / shrink), scaledSize(h0 / shrink));
        const Resampler resampler(blurred, sampleCentres(level.width(), kf, 0.0f), sampleCentres(level.height(), kf, 0.0f));
        fillRows(level, [&](int y, Zelkor::ZkPixF* out) { resampler.row(y, out); });
    };
    // The levels of a sixteenth of level 0's texels or fewer are too small to share among the workers:
    // one worker builds them one after another (their own forks run on it alone), in one fork.
    const double smallTexels = double(w0) * double(h0) / 16.0;
    int p = 1;
    for (; p < levelCount() && double(scaledSize(w0 / std::pow(k, p))) * double(scaledSize(h0 / std::pow(k, p))) > smallTexels; ++p)
        buildLevel(p);
    const int firstSmall = p;
    forkChunks(firstSmall < levelCount() ? 1 : 0, 1, [&](int) {
        for (int q = firstSmall; q < levelCount(); ++q)
            buildLevel(q);
    });

    // The gradients of every searched level in one fork, in chunks of rows of any level.
    std::vector<int> firstChunk{0};
    for (int q = 1; q < levelCount() - 1; ++q) {
        const int rows = allocateGradient(images[std::size_t(q)], gradients[std::size_t(q)]) ? images[std::size_t(q)].height() : 0;
        firstChunk.push_back(firstChunk.back() + (rows + kRowsPerBand - 1) / kRowsPerBand);
    }
    forkChunks(firstChunk.back(), 1, [&](int chunk) {
        const int n = int(std::upper_bound(firstChunk.begin(), firstChunk.end(), chunk) - firstChunk.begin()) - 1;
        const ZkTextureF& image = images[std::size_t(n + 1)];
        const int y0 = (chunk - firstChunk[std::size_t(n)]) * kRowsPerBand;
        for (int y = y0; y < std::min(image.height(), y0 + kRowsPerBand); ++y)
            gradientOfRow(image, gradients[std::size_t(n + 1)], y);
    });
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
    if (!allocateGradient(image, gradient))
        return;
    forkRowBands(image.height(), [&](int begin, int end) {
        for (int y = begin; y < end; ++y)
            gradientOfRow(image, gradient, y);
    }, kRowsPerBand);
}

} // namespace Zelkor::Geomkit
