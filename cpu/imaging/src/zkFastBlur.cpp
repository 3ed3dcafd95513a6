#include "imaging/zkFastBlur.h"

#include "imaging/zkRowReader.h"

#include <base/zkCPU.h>
#include <base/zkException.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>

namespace Zelkor::Processor {

namespace {

// Extends a line of count texels beyond both ends by margin copies of its end texels. Reads there never
// reach the window (the padding is three box radii wide), so any edge rule would do.
void extend(float* line, int count, int margin)
{
    std::fill(line - margin, line, line[0]);
    std::fill(line + count, line + count + margin, line[count - 1]);
}

} // namespace

int FastBlur::tileSizeFor(int l1Bytes)
{
    return l1Bytes > 0 ? std::max(1, int(std::floor(std::sqrt(double(l1Bytes) * 0.25)))) : 89;
}

void FastBlur::blur(const float* in, float* out, float r, int count)
{
    const bool fractional = std::floor(r + 0.5f) != r + 0.5f;
    const float a = fractional ? 0.5f - r : -0.5f - r;
    const float b = fractional ? r + 0.5f : r - 0.5f;
    const int h = int(std::floor(a)), mb = int(std::floor(b));
    float sum = 0.0f;
    for (int k = h; k < mb; ++k)
        sum += in[k];
    if (fractional) {
        const float head = a - float(h), tail = b - float(mb);
        for (int i = 0; i < count; ++i) {
            out[i] = sum - head * in[h + i] + tail * in[mb + i];
            sum += in[mb + i] - in[h + i];
        }
        return;
    }
    for (int i = 0; i < count; ++i) {
        sum += in[mb + i] - in[h + i];
        out[i] = sum;
    }
}

void FastBlur::blurLine(Lines& lines, int count, float r) const
{
    float* a = lines.a.data() + _lineMargin;
    float* b = lines.b.data() + _lineMargin;
    extend(a, count, _lineMargin);
    blur(a, b, r, count);
    extend(b, count, _lineMargin);
    blur(b, a, r, count);
    extend(a, count, _lineMargin);
    blur(a, b, r, count);
}

void FastBlur::preSample()
{
    for (const float r : {radiusX, radiusY})
        if (!(r > 0.0f) || !std::isfinite(r))
            throw Exceptions::BadValue("FastBlur::preSample()", "Image/src/zkFastBlur", __LINE__,
                                       "Fast blur radius");
    _windowWidth = window.x1 - window.x0;
    _windowHeight = window.y1 - window.y0;
    const std::int64_t rxi = std::int64_t(std::ceil(radiusX)), ryi = std::int64_t(std::ceil(radiusY));
    const std::int64_t paddedWidth = _windowWidth + 6 * rxi, paddedHeight = _windowHeight + 6 * ryi;
    const std::int64_t lineMargin = std::max(rxi, ryi) + 2;
    const std::int64_t longest = std::max(paddedWidth, paddedHeight) + 2 * lineMargin;
    if (longest > std::numeric_limits<int>::max() ||
        double(paddedWidth) * double(paddedHeight) > double(std::numeric_limits<std::int64_t>::max() / 8))
        throw Exceptions::OutOfMemory("FastBlur::preSample()", "Image/src/zkFastBlur", __LINE__,
                                      double(paddedWidth) * double(paddedHeight) * 4.0, "Fast blur buffers");
    _marginX = int(3 * rxi);
    _marginY = int(3 * ryi);
    _paddedWidth = int(paddedWidth);
    _paddedHeight = int(paddedHeight);
    _lineMargin = int(lineMargin);
    _tileSize = tileSizeFor(Hardware::gCPU.getL1DataCacheSize());
    try {
        const std::size_t pixels = std::size_t(paddedWidth) * std::size_t(paddedHeight);
        _padded.reset(new float[pixels]);
        _turned.reset(new float[pixels]);
        _lines.assign(std::size_t(std::max(1, getNProcs())),
                      Lines{std::vector<float>(std::size_t(longest)), std::vector<float>(std::size_t(longest))});
    } catch (const std::bad_alloc&) {
        postSample();
        throw Exceptions::OutOfMemory("FastBlur::preSample()", "Image/src/zkFastBlur", __LINE__,
                                      double(paddedWidth) * double(paddedHeight) * 8.0, "Fast blur buffers");
    }
    setCallsToSample(5);
}

// Copies from (fromWidth x fromHeight, rows fromWidth apart) into to turned (rows fromHeight apart),
// tile by tile; the calling thread takes its share of the tile rows.
void FastBlur::turn(const float* from, float* to, int fromWidth, int fromHeight) const
{
    const int t = _tileSize;
    int first = 0, end = (fromHeight + t - 1) / t;
    getMPRange(first, end);
    for (int tileRow = first; tileRow < end; ++tileRow) {
        const int y0 = tileRow * t, y1 = std::min(fromHeight, y0 + t);
        for (int x0 = 0; x0 < fromWidth; x0 += t) {
            const int x1 = std::min(fromWidth, x0 + t);
            for (int y = y0; y < y1; ++y) {
                const float* source = &from[std::size_t(y) * std::size_t(fromWidth)];
                for (int x = x0; x < x1; ++x)
                    to[std::size_t(x) * std::size_t(fromHeight) + std::size_t(y)] = source[x];
            }
        }
    }
}

void FastBlur::sample()
{
    const ZkTextureF& in = *texture<0>();
    Lines& lines = _lines[std::size_t(getProcID()) % _lines.size()];
    switch (sampleCall) {
    case 0: { // rows of the padded window, blurred along x
        int first = 0, end = _paddedHeight;
        getMPRange(first, end);
        for (int j = first; j < end; ++j) {
            ZkRowReader<ZkPixF> reader(in, window.y0 - _marginY + j, window.x0 - _marginX);
            float* a = lines.a.data() + _lineMargin;
            for (int i = 0; i < _paddedWidth; ++i)
                a[i] = reader.next()[0];
            blurLine(lines, _paddedWidth, radiusX);
            std::copy_n(lines.b.data() + _lineMargin, _paddedWidth, &_padded[std::size_t(j) * std::size_t(_paddedWidth)]);
        }
        return;
    }
    case 1:
        turn(_padded.get(), _turned.get(), _paddedWidth, _paddedHeight);
        return;
    case 2: { // its columns, blurred along y
        int first = 0, end = _paddedWidth;
        getMPRange(first, end);
        for (int i = first; i < end; ++i) {
            float* column = &_turned[std::size_t(i) * std::size_t(_paddedHeight)];
            std::copy_n(column, _paddedHeight, lines.a.data() + _lineMargin);
            blurLine(lines, _paddedHeight, radiusY);
            std::copy_n(lines.b.data() + _lineMargin, _paddedHeight, column);
        }
        return;
    }
    case 3:
        turn(_turned.get(), _padded.get(), _paddedHeight, _paddedWidth);
        return;
    default: { // the window, normalised, into the output
        ZkTextureF& out = *texture<1>();
        const float scale = 1.0f / (std::pow(2.0f * radiusX, 3.0f) * std::pow(2.0f * radiusY, 3.0f));
        int y0, y1, x0, x1;
        getYRange(y0, y1);
        getXRange(x0, x1);
        const int ox = out.xIndexer.origin, oy = out.yIndexer.origin;
        for (int y = y0; y < y1; ++y) {
            const float* source = &_padded[std::size_t(y - window.y0 + _marginY) * std::size_t(_paddedWidth) +
                                           std::size_t(x0 - window.x0 + _marginX)];
            ZkPixF* target = out.texel(x0 - ox, y - oy);
            for (int x = 0; x < x1 - x0; ++x)
                target[x][0] = scale * source[x];
        }
        return;
    }
    }
}

void FastBlur::postSample()
{
    _padded.reset();
    _turned.reset();
    _lines = {};
}

} // namespace Zelkor::Processor
