/*
 * Does the index arithmetic for texture axes: cropping, describing how an index runs outside the
 * image, mapping spans to stored texels, and growing an axis. An axis covers resolution texels
 * starting at offset, and its edge method decides what lies beyond. Spans are half-open, while the
 * rectangles used for growing bounds are inclusive. Positions are widened to 64 bits before
 * subtraction or multiplication, then clamped back to int.
 */
#include "imaging/zkTexIndexer.h"

#include "imaging/zkBox.h"

#include <base/zkException.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <utility>

void ZkThrowZeroResolution()
{
    throw Zelkor::Exceptions::OutOfRange("unknown()", "Image/src/zkTexture", __LINE__, "Texture has zero resolution.");
}

// Corners count from the current image's own corner and may come in either order. With resolution
// 100, a crop from 90 to 120 is cut to 90..100 and leaves 10 texels. An empty crop returns false
// before either axis is touched.
bool ZkTexIndexer::CropImage(int x0, int y0, int x1, int y1)
{
    if (x0 > x1)
        std::swap(x0, x1);
    if (y0 > y1)
        std::swap(y0, y1);
    x0 = std::clamp(x0, 0, xIndexer.resolution);
    x1 = std::clamp(x1, 0, xIndexer.resolution);
    y0 = std::clamp(y0, 0, yIndexer.resolution);
    y1 = std::clamp(y1, 0, yIndexer.resolution);
    if (x0 == x1 || y0 == y1)
        return false;
    SetOffset(float(xIndexer.offset + x0), float(yIndexer.offset + y0));
    xIndexer.origin += x0;
    yIndexer.origin += y0;
    xIndexer.resolution = x1 - x0;
    yIndexer.resolution = y1 - y0;
    return true;
}

namespace {

// Floor division for n > 0.
std::int64_t floorDiv(std::int64_t a, std::int64_t n)
{
    // Integer division truncates towards zero, so negatives are rounded by hand: for n = 4, -1 and
    // -4 give -1 and -5 gives -2.
    return a >= 0 ? a / n : -((-a + n - 1) / n);
}

int toInt(std::int64_t v)
{
    return int(std::clamp<std::int64_t>(v, INT_MIN, INT_MAX));
}

} // namespace

// Returns the index for position c, or -1 if it has none, and the half-open region lo..hi around c
// in which the index changes by step per position. Callers can thus advance without repeating the
// edge logic.
int Zk1DTexIndexer::safeIndexRegion(int c, int& lo, int& hi, int& step) const
{
    const int n = resolution;
    if (n <= 0)
        ZkThrowZeroResolution();
    const std::int64_t a = std::int64_t(c) - offset;
    int index = c;
    if (!Index(index))
        index = -1;
    if (a >= 0 && a < n) {
        lo = offset;
        hi = toInt(std::int64_t(offset) + n);
        step = 1;
        return index;
    }
    // The whole side beyond the image behaves alike, so the region runs to the end of the int
    // range and the index stands still.
    if (edge == kZkEdgeNone || edge == kZkEdgeClamp) {
        lo = a < 0 ? INT_MIN : toInt(std::int64_t(offset) + n);
        hi = a < 0 ? offset : INT_MAX;
        step = 0;
        return index;
    }
    // Mirror and wrap repeat with period n (mirror alternating direction): the cell holding a.
    const std::int64_t cell = floorDiv(a, n);
    lo = toInt(cell * n + offset);
    hi = toInt(cell * n + n + offset);
    // Odd cells run backwards. The remainder of a negative odd cell is -1, which is why the test
    // is against 0 and not 1.
    step = edge == kZkEdgeMirror && cell % 2 != 0 ? -1 : 1;
    return index;
}

// Turns a span of positions into a range of indices within 0..n that covers every texel the span
// reads, and returns false if it reads none.
bool Zk1DTexIndexer::MapSpan(int& start, int& end) const
{
    const int n = resolution;
    if (n <= 0)
        ZkThrowZeroResolution();
    if (end <= start)
        return false;
    const std::int64_t s = std::int64_t(start) - offset, e = std::int64_t(end) - offset;
    switch (edge) {
    case kZkEdgeNone:
        if (e <= 0 || s >= n)
            return false;
        start = int(std::max<std::int64_t>(s, 0));
        end = int(std::min<std::int64_t>(e, n));
        return true;
    case kZkEdgeClamp:
        // A span wholly to one side still reads the border texel, so the range has length one and
        // is never empty.
        if (e <= 0) {
            start = 0;
            end = 1;
        } else if (s >= n) {
            start = n - 1;
            end = n;
        } else {
            start = int(std::max<std::int64_t>(s, 0));
            end = int(std::min<std::int64_t>(e, n));
        }
        return true;
    default: {
        const std::int64_t length = e - s;
        int step = 0, run = 0;
        const int first = GetSpanIndex(start, step, run);
        // A span that stays within one period maps directly: for mirror, first = 7, step -1 and
        // length 3 give 5..8. One that crosses a border takes the whole axis.
        if (edge == kZkEdgeWrap ? first + length < n : length <= run) {
            start = step < 0 ? int(first - length + 1) : first;
            end = int(start + length);
        } else {
            start = 0;
            end = n;
        }
        return true;
    }
    }
}

Zk1DTexIndexer ZkGrowTexIndexer(const Zk1DTexIndexer& axis, int below, int above, int lowest, int highest,
                                int keepEdged)
{
    Zk1DTexIndexer grown = axis;
    // With keepEdged set, an axis that has an edge method can already be read beyond its ends, so
    // its size stays.
    if (keepEdged && axis.edge != kZkEdgeNone) {
        grown.origin = axis.offset;
        return grown;
    }
    const std::int64_t o = axis.offset, n = axis.resolution;
    // last is inclusive, hence the -1 here and the +1 below: offset 0, 10 texels, 2 below and 3
    // above give -2..12, or 15 texels.
    const std::int64_t last = std::clamp<std::int64_t>(o + n - 1 + above, lowest, highest);
    const std::int64_t first = std::clamp<std::int64_t>(o - below, lowest, highest);
    grown.offset = grown.origin = toInt(first);
    grown.resolution = toInt(std::max<std::int64_t>(0, last - first + 1));
    return grown;
}

ZkTexIndexer ZkGrowTexIndexer(const ZkTexIndexer& indexer, const ZkRectI& growth, const ZkRectI* bounds, int keepEdged)
{
    ZkTexIndexer grown;
    grown.xIndexer = ZkGrowTexIndexer(indexer.xIndexer, growth.x, growth.r, bounds ? bounds->x : INT_MIN,
                                      bounds ? bounds->r : INT_MAX, keepEdged);
    grown.yIndexer = ZkGrowTexIndexer(indexer.yIndexer, growth.y, growth.t, bounds ? bounds->y : INT_MIN,
                                      bounds ? bounds->t : INT_MAX, keepEdged);
    return grown;
}
