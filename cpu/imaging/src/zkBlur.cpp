#include "imaging/zkBlur.h"

#include "imaging/zkFastBlur.h"
#include "imaging/zkImgFiller.h"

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

// One row of the horizontal pass: unnormalised box sums of `in` along row y into `target` for the
// columns [x0, x1). Two readers walk the row in step, one at the box's leading edge, one at its trailing
// edge, so a pixel costs the same whatever the radius.
void sumRow(const ZkTextureF& in, int y, int x0, int x1, const Radius& r, float* target)
{
    const int m = r.whole;
    const float f = r.fraction;
    ZkRowReader<Zelkor::ZkPixF> initial(in, y, x0 - m - r.extra);
    float sum = 0.0f;
    for (int x = x0 - m - r.extra; x <= x0 + m; ++x)
        sum += initial.next()[0];
    ZkRowReader<Zelkor::ZkPixF> leading(in, y, x0 + m + 1);
    if (f == 0.0f) {
        ZkRowReader<Zelkor::ZkPixF> trailing(in, y, x0 - m);
        for (int x = x0; x < x1; ++x) {
            *target++ = sum;
            sum += leading.next()[0] - trailing.next()[0];
        }
        return;
    }
    ZkRowReader<Zelkor::ZkPixF> trailing(in, y, x0 - m - 1);
    for (int x = x0; x < x1; ++x) {
        const float ahead = leading.next()[0];
        const float behind = trailing.next()[0];
        *target++ = f * ahead + sum - (1.0f - f) * behind;
        sum += ahead - behind;
    }
}

// The row of the work texture at image row y (offset space) through its y edge method; null where it has none.
const Zelkor::ZkPixF* workRow(const ZkTextureF& work, int y)
{
    return work.yIndexer.Index(y) ? work.row(y) : nullptr;
}

float workAt(const ZkTextureF& work, const Zelkor::ZkPixF* row, int column)
{
    return row ? row[column][0] : work.defaultPixel()[0];
}

} // namespace

void BoxblurSampler::preSample(ZkTextureF* in, ZkTextureF* out)
{
    _currentRadiusX = radiusX;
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
        _horizontalNormalisation = r.normalisation();
        int y0, y1, x0, x1;
        getYRange(y0, y1);
        getXRange(x0, x1);
        for (int y = y0; y < y1; ++y) {
            if (isInterrupted())
                return;
            sumRow(source, y, x0, x1, r, &(*work.texel(x0 - wox, y - woy))[0]);
        }
        return;
    }
    const Radius r = split(radiusY);
    const float scale = _horizontalNormalisation * r.normalisation();
    int x0, x1;
    getXRange(x0, x1);
    int c0 = 0, c1 = x1 - x0;
    getMPRange(c0, c1);
    const int y0 = windowSet ? window.y0 : 0;
    const int y1 = windowSet ? window.y1 : height;
    const int columns = c1 - c0;
    if (columns <= 0)
        return;
    const int first = x0 + c0 - wox; // the work texture's column of the band's first column
    const int oox = out->xIndexer.origin, ooy = out->yIndexer.origin;
    const int dy = work.yIndexer.offset - woy; // window rows to the work texture's image rows
    std::vector<float> sums(std::size_t(columns) + 1, 0.0f);
    for (int i = y0 - r.whole - r.extra; i <= y0 + r.whole; ++i) {
        if (isInterrupted())
            return;
        const Zelkor::ZkPixF* row = workRow(work, i + dy);
        for (int c = 0; c < columns; ++c)
            sums[std::size_t(c)] += workAt(work, row, first + c);
    }
    for (int y = y0; y < y1; ++y) {
        if (isInterrupted())
            return;
        const Zelkor::ZkPixF* ahead = workRow(work, y + dy + r.whole + 1);
        const Zelkor::ZkPixF* behind = workRow(work, y + dy - r.whole - r.extra);
        const Zelkor::ZkPixF* before = workRow(work, y + dy - r.whole - 1);
        Zelkor::ZkPixF* target = out->texel(x0 + c0 - oox, y - ooy);
        for (int c = 0; c < columns; ++c) {
            const float a = workAt(work, ahead, first + c);
            float& sum = sums[std::size_t(c)];
            target[c][0] = r.fraction == 0.0f ? scale * sum
                                              : scale * (r.fraction * a + sum - (1.0f - r.fraction) * workAt(work, before, first + c));
            sum += a - workAt(work, behind, first + c);
        }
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
