#include "imaging/zkFastBlur.h"

#include "imaging/zkRowReader.h"

#include <base/zkCPU.h>
#include <base/zkException.h>
#include <base/zkImgAlloc.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>

namespace Zelkor::Processor {

namespace {

// Extends a line of count texels beyond both ends by margin copies of its end texels (rows of width
// floats, stride apart, for a strip). Reads there never reach the window (the padding is three box
// radii wide), so any edge rule would do.
void extend(float* line, std::ptrdiff_t stride, int width, int count, int margin)
{
    for (int k = 1; k <= margin; ++k) {
        std::copy_n(line, width, line - k * stride);
        std::copy_n(line + (count - 1) * stride, width, line + (count - 1 + k) * stride);
    }
}

// One box pass of FastBlur::blur down the width columns of rows stride floats apart (a line: one column,
// stride 1); sum holds width floats. Each column gets the same arithmetic as a line, in the same order.
template <bool Strip>
void boxPass(const float* in, float* out, std::ptrdiff_t stride, int width, float r, int count, float* sum)
{
    const std::ptrdiff_t s = Strip ? stride : 1;
    const int w = Strip ? width : 1;
    const bool fractional = std::floor(r + 0.5f) != r + 0.5f;
    const float a = fractional ? 0.5f - r : -0.5f - r;
    const float b = fractional ? r + 0.5f : r - 0.5f;
    const int h = int(std::floor(a)), mb = int(std::floor(b));
    std::fill_n(sum, w, 0.0f);
    for (int k = h; k < mb; ++k)
        for (int c = 0; c < w; ++c)
            sum[c] += in[k * s + c];
    const float head = a - float(h), tail = b - float(mb);
    for (int i = 0; i < count; ++i) {
        const float* leading = in + (mb + i) * s;
        const float* trailing = in + (h + i) * s;
        float* target = out + i * s;
        if (fractional) {
            for (int c = 0; c < w; ++c) {
                target[c] = sum[c] - head * trailing[c] + tail * leading[c];
                sum[c] += leading[c] - trailing[c];
            }
        } else {
            for (int c = 0; c < w; ++c) {
                sum[c] += leading[c] - trailing[c];
                target[c] = sum[c];
            }
        }
    }
}

// Three box passes: a into b, b into a, a into b, extending before each (margin rows readable either side).
template <bool Strip>
void threeBoxes(float* a, float* b, std::ptrdiff_t stride, int width, float r, int count, int margin, float* sum)
{
    extend(a, stride, width, count, margin);
    boxPass<Strip>(a, b, stride, width, r, count, sum);
    extend(b, stride, width, count, margin);
    boxPass<Strip>(b, a, stride, width, r, count, sum);
    extend(a, stride, width, count, margin);
    boxPass<Strip>(a, b, stride, width, r, count, sum);
}

} // namespace

FastBlur::~FastBlur() { postSample(); }

int FastBlur::tileSizeFor(int l1Bytes)
{
    return l1Bytes > 0 ? std::max(1, int(std::floor(std::sqrt(double(l1Bytes) * 0.25)))) : 89;
}

void FastBlur::blur(const float* in, float* out, float r, int count)
{
    float sum = 0.0f;
    boxPass<false>(in, out, 1, 1, r, count, &sum);
}

void FastBlur::preSample()
{
    for (const float r : {radiusX, radiusY})
        if (!(r > 0.0f) || !std::isfinite(r))
            throw Exceptions::BadValue("FastBlur::preSample()", "Image/src/zkFastBlur", __LINE__,
                                       "Fast blur radius");
    _windowWidth = window.x1 - window.x0;
    _windowHeight = window.y1 - window.y0;
    _tileSize = tileSizeFor(Hardware::gCPU.getL1DataCacheSize());
    const std::int64_t rxi = std::int64_t(std::ceil(radiusX)), ryi = std::int64_t(std::ceil(radiusY));
    const std::int64_t paddedWidth = _windowWidth + 6 * rxi, paddedHeight = _windowHeight + 6 * ryi;
    const std::int64_t lineMargin = std::max(rxi, ryi) + 2;
    const int threads = std::max(1, getNProcs());
    const double lineFloats = double(kRowBlock) * double(paddedWidth + 2 * lineMargin);
    const double stripFloats = double(_tileSize) * double(paddedHeight + 2 * lineMargin);
    const double floats = double(paddedHeight) * double(_windowWidth) + double(threads) * 2.0 * (lineFloats + stripFloats);
    if (std::max(paddedWidth, paddedHeight) + 2 * lineMargin > std::numeric_limits<int>::max() ||
        floats > double(std::numeric_limits<std::int64_t>::max() / 8))
        throw Exceptions::OutOfMemory("FastBlur::preSample()", "Image/src/zkFastBlur", __LINE__, floats * 4.0,
                                      "Fast blur buffers");
    _marginX = int(3 * rxi);
    _marginY = int(3 * ryi);
    _paddedWidth = int(paddedWidth);
    _paddedHeight = int(paddedHeight);
    _lineMargin = int(lineMargin);
    _threads = threads;
    _lineFloats = std::size_t(lineFloats);
    _stripFloats = std::size_t(stripFloats);
    // From the host's image memory, whose pool keeps the block for the next blur of the size.
    _scratch = Image::DataHandle::makeDataHandle(ZkImgBytes({std::size_t(floats), sizeof(float)}));
    _rows = static_cast<float*>(_scratch->getAllocatedData());
    setCallsToSample(2);
}

// The calling thread's two row blocks, then its two column strips.
float* FastBlur::threadScratch(int thread) const
{
    return _rows + std::size_t(_paddedHeight) * std::size_t(_windowWidth) +
           std::size_t(thread % _threads) * 2 * (_lineFloats + _stripFloats);
}

// Pass 0: the padded rows, read through the input's edge methods and blurred along x, kRowBlock at a
// time interleaved (texel i of row r at i x kRowBlock + r) so that the running sums of the block's rows
// advance together; their window columns are kept.
void FastBlur::blurRows()
{
    const ZkTextureF& in = *texture<0>();
    float* a = threadScratch(getProcID()) + std::size_t(_lineMargin) * kRowBlock;
    float* b = a + _lineFloats;
    float sum[kRowBlock];
    int first = 0, end = _paddedHeight;
    getMPRange(first, end);
    for (int j = first; j < end; j += kRowBlock) {
        const int rows = std::min(kRowBlock, end - j);
        for (int r = 0; r < rows; ++r) {
            ZkRowReader<ZkPixF> reader(in, window.y0 - _marginY + j + r, window.x0 - _marginX);
            for (int i = 0; i < _paddedWidth; ++i)
                a[i * kRowBlock + r] = reader.next()[0];
        }
        threeBoxes<true>(a, b, kRowBlock, rows, radiusX, _paddedWidth, _lineMargin, sum);
        for (int r = 0; r < rows; ++r) {
            float* target = _rows + std::size_t(j + r) * std::size_t(_windowWidth);
            const float* source = b + std::ptrdiff_t(_marginX) * kRowBlock + r;
            for (int i = 0; i < _windowWidth; ++i)
                target[i] = source[i * kRowBlock];
        }
    }
}

// Pass 1: the window columns, a strip of tile-size columns at a time, blurred along y, normalised and
// written into the output.
void FastBlur::blurColumns()
{
    ZkTextureF& out = *texture<1>();
    const int t = _tileSize;
    float* scratch = threadScratch(getProcID()) + 2 * _lineFloats;
    float* a = scratch + std::size_t(_lineMargin) * std::size_t(t);
    float* b = a + _stripFloats;
    std::vector<float> sum(static_cast<std::size_t>(t));
    const float scale = 1.0f / (std::pow(2.0f * radiusX, 3.0f) * std::pow(2.0f * radiusY, 3.0f));
    const int ox = out.xIndexer.origin, oy = out.yIndexer.origin;
    int first = 0, end = _windowWidth;
    getMPRange(first, end);
    for (int c = first; c < end; c += t) {
        const int width = std::min(t, end - c);
        for (int j = 0; j < _paddedHeight; ++j)
            std::copy_n(_rows + std::size_t(j) * std::size_t(_windowWidth) + std::size_t(c), width,
                        a + std::ptrdiff_t(j) * t);
        threeBoxes<true>(a, b, t, width, radiusY, _paddedHeight, _lineMargin, sum.data());
        for (int y = 0; y < _windowHeight; ++y) {
            const float* source = b + std::ptrdiff_t(y + _marginY) * t;
            ZkPixF* target = out.texel(window.x0 + c - ox, window.y0 + y - oy);
            for (int k = 0; k < width; ++k)
                target[k][0] = scale * source[k];
        }
    }
}

void FastBlur::sample()
{
    if (sampleCall == 0)
        blurRows();
    else
        blurColumns();
}

void FastBlur::postSample()
{
    _scratch = {};
    _rows = nullptr;
}

} // namespace Zelkor::Processor
