#include "imaging/zkBlur.h"

#include "imaging/zkFastBlur.h"
#include "imaging/zkImgFiller.h"

#include <algorithm>
#include <vector>

namespace {

struct Radius {
    int whole;       // m: the radius truncated toward zero
    float fraction;  // f
    int extra;       // e: 1 when there is a fraction
    float normalisation() const { return 1.0f / (float(2 * whole + 1) + 2.0f * fraction); }
};

Radius split(float r)
{
    const int m = int(r);
    const float f = r - float(m);
    return {m, f, f != 0.0f ? 1 : 0};
}

// Rows summed together by the horizontal pass.
constexpr int kRowBlock = 8;

// Rows y .. y + rows - 1 (rows <= kRowBlock) of the horizontal pass: unnormalised box sums of `in` along
// each row into targets[row] for the columns [x0, x1). Each row is read once, through the edge methods,
// into a block where its texel k sits at k x kRowBlock + row; then each row's running sum gains the texel
// at the box's leading edge and loses the one at its trailing edge, the block's rows side by side, so a
// pixel costs the same whatever the radius.
void sumRows(const ZkTextureF& in, int y, int rows, int x0, int x1, const Radius& r, std::vector<Zelkor::ZkPixF>& line,
             std::vector<float>& block, float* const* targets)
{
    const int m = r.whole, e = r.extra, width = x1 - x0;
    const std::size_t count = std::size_t(width) + std::size_t(2 * m + e + 1); // columns x0 - m - e .. x1 + m
    line.resize(count);
    block.resize(count * kRowBlock);
    for (int b = 0; b < rows; ++b) {
        ZkRowReader<Zelkor::ZkPixF> reader(in, y + b, x0 - m - e);
        reader.read(line.data(), int(count));
        for (std::size_t k = 0; k < count; ++k)
            block[k * kRowBlock + std::size_t(b)] = line[k][0];
    }
    const float* p = block.data();
    float sum[kRowBlock] = {};
    for (int k = 0; k <= 2 * m + e; ++k)
        for (int b = 0; b < rows; ++b)
            sum[b] += p[k * kRowBlock + b];
    const float* ahead = p + (2 * m + 1 + e) * kRowBlock;
    const float f = r.fraction;
    for (int x = 0; x < width; ++x) {
        const float* lead = ahead + x * kRowBlock;
        const float* trail = p + x * kRowBlock;
        for (int b = 0; b < rows; ++b) {
            targets[b][x] = e == 0 ? sum[b] : f * lead[b] + sum[b] - (1.0f - f) * trail[b];
            sum[b] += lead[b] - trail[b];
        }
    }
}

// The columns [first, first + count) of the work texture's row at image row y (through its y edge
// method), or of `outside` (the default pixel repeated) where it has none.
const Zelkor::ZkPixF* workRow(const ZkTextureF& work, int y, int first, const std::vector<Zelkor::ZkPixF>& outside)
{
    return work.yIndexer.Index(y) ? work.row(y) + first : outside.data();
}

} // namespace

void BoxblurSampler::preSample(ZkTextureF* in, ZkTextureF* out)
{
    _currentRadiusX = radiusX;
    _horizontalNormalisation = split(radiusX).normalisation();
    out->SetEdgeMethod(in ? in->xIndexer.edge : kZkEdgeNone, in ? in->yIndexer.edge : kZkEdgeNone);
    if (!_work) {
        auto work = std::make_unique<ZkTextureF>(*out); // same placement and edges, pixels of its own
        work->SetDefaultPixel(out->defaultPixel());
        _work = std::move(work);
    }
    if (windowSet) {
        ZkImgFiller<Zelkor::ZkPixF> clear;
        clear.fillZero = true;
        clear.process(*_work);
    }
    setCallsToSample(2 * iterations);
}

void BoxblurSampler::sample(ZkTextureF* in, ZkTextureF* out)
{
    if (!_work)
        return;
    ZkTextureF& work = *_work;
    const int wox = work.xIndexer.origin, woy = work.yIndexer.origin;
    if (sampleCall % 2 == 0) {
        const ZkTextureF& source = sampleCall == 0 ? *in : *out;
        const Radius r = split(_currentRadiusX);
        int y0, y1, x0, x1;
        getYRange(y0, y1);
        getXRange(x0, x1);
        std::vector<Zelkor::ZkPixF> line;
        std::vector<float> block;
        float* targets[kRowBlock];
        for (int y = y0; y < y1; y += kRowBlock) {
            const int rows = std::min(kRowBlock, y1 - y);
            for (int b = 0; b < rows; ++b) {
                if (isInterrupted())
                    return;
                targets[b] = &(*work.texel(x0 - wox, y + b - woy))[0];
            }
            sumRows(source, y, rows, x0, x1, r, line, block, targets);
        }
        return;
    }
    const Radius r = split(radiusY);
    const float scale = _horizontalNormalisation * r.normalisation();
    // The thread's band of rows across all window columns, so that every row is read as one contiguous
    // run. The running sums restart at every multiple of a block of rows fixed by the radius alone, and a
    // band rolls its sums in from the start of the block it begins in: every output row gets the same
    // float sums whatever the split of rows over the threads.
    int x0, x1, y0, y1;
    getXRange(x0, x1);
    getYRange(y0, y1);
    const int columns = x1 - x0;
    if (columns <= 0 || y1 <= y0)
        return;
    const int first = x0 - wox; // the work texture's column of the window's first column
    const int oox = out->xIndexer.origin, ooy = out->yIndexer.origin;
    const int dy = work.yIndexer.offset - woy; // window rows to the work texture's image rows
    const std::vector<Zelkor::ZkPixF> outside(std::size_t(columns), work.defaultPixel());
    std::vector<float> sums(static_cast<std::size_t>(columns));
    float* sum = sums.data();
    const int block = std::max(64, 4 * (r.whole + r.extra + 1));
    const auto blockStart = [block](int y) { return y - ((y % block) + block) % block; };
    const auto restartSums = [&](int y) {
        std::fill(sums.begin(), sums.end(), 0.0f);
        for (int i = y - r.whole - r.extra; i <= y + r.whole; ++i) {
            const Zelkor::ZkPixF* row = workRow(work, i + dy, first, outside);
            for (int c = 0; c < columns; ++c)
                sum[c] += row[c][0];
        }
    };
    const float f = r.fraction;
    for (int y = blockStart(y0); y < y1; ++y) {
        if (isInterrupted())
            return;
        if (blockStart(y) == y)
            restartSums(y);
        const Zelkor::ZkPixF* ahead = workRow(work, y + dy + r.whole + 1, first, outside);
        const Zelkor::ZkPixF* behind = workRow(work, y + dy - r.whole - r.extra, first, outside);
        if (y >= y0) {
            Zelkor::ZkPixF* target = out->texel(x0 - oox, y - ooy);
            if (f == 0.0f) {
                for (int c = 0; c < columns; ++c)
                    target[c][0] = scale * sum[c];
            } else {
                // The trailing texel of a fractional box is the one just left: it weighs 1 - f less.
                for (int c = 0; c < columns; ++c)
                    target[c][0] = scale * (f * ahead[c][0] + sum[c] - (1.0f - f) * behind[c][0]);
            }
        }
        for (int c = 0; c < columns; ++c)
            sum[c] += ahead[c][0] - behind[c][0];
    }
}

namespace Zelkor::Processor {

void blurTexture(ZkTextureF* in, ZkTextureF* out, GvVec2 size, bool fast, ZkInterruptor* interruptor,
                 const ZkRectI* window)
{
    if (fast) {
        FastBlur blur(size.x / 3.0f + 0.5f, size.y / 3.0f + 0.5f);
        blur.interruptor = interruptor;
        if (window)
            blur.setWindow(window->x, window->y, window->r, window->t);
        blur.process(in, out);
        return;
    }
    BoxblurSampler blur(size.x, size.y);
    blur.interruptor = interruptor;
    if (window)
        blur.setWindow(window->x, window->y, window->r, window->t);
    blur.process(in, out);
}

} // namespace Zelkor::Processor
