#pragma once

#include <climits>
#include <cmath>

// What a read outside a texture's rectangle along one axis returns.
enum ZkTexEdgeEnum : int {
    kZkEdgeNone = 0,   // no texel: the default pixel
    kZkEdgeClamp = 1,  // the nearest edge texel
    kZkEdgeMirror = 2, // reflection with the edge texel repeated (period 2n)
    kZkEdgeWrap = 3,   // periodic (period n)
};

// Throws Zelkor::Exceptions::OutOfRange "Texture has zero resolution.".
[[noreturn]] void ZkThrowZeroResolution();

// One axis of a texture: texel i lies at image coordinate i + offset (for reads) and i + origin (for
// processing windows). The mappings run in the inner loops of every reader: inline, no allocation.
struct Zk1DTexIndexer {
    int resolution = 0;
    int offset = 0;
    int origin = 0;
    ZkTexEdgeEnum edge = kZkEdgeNone;

    void SetResolution(int n) { resolution = n; }
    void SetEdgeMethod(ZkTexEdgeEnum e) { edge = e; }

    // Image coordinate c in, texel index out (in place). False, c unchanged, when the edge method gives no
    // texel; an empty axis never gives one.
    bool Index(int& c) const
    {
        const int n = resolution;
        const int a = c - offset;
        if (a >= 0 && a < n) {
            c = a;
            return true;
        }
        if (edge == kZkEdgeNone || n <= 0)
            return false;
        c = fold(a);
        return true;
    }

    // The texels read for texel positions i and i + 1 (-1: no texel). True when both exist and are
    // neighbours (i1 = i0 + 1). Throws on an empty axis.
    bool GetLerpIndicies(int i, int& i0, int& i1) const
    {
        const int n = resolution;
        if (n <= 0)
            ZkThrowZeroResolution();
        if (i >= 0 && i < n - 1) {
            i0 = i;
            i1 = i + 1;
            return true;
        }
        if (i >= n - 1) {
            switch (edge) {
            case kZkEdgeNone:
                i1 = -1;
                i0 = i == n - 1 ? n - 1 : -1;
                return false;
            case kZkEdgeClamp:
                i0 = i1 = n - 1;
                return false;
            case kZkEdgeMirror: {
                const int q = i / n, r = i % n;
                if (q % 2 == 0) {
                    i0 = r;
                    if (r == n - 1) {
                        i1 = r;
                        return false;
                    }
                    i1 = r + 1;
                    return true;
                }
                i0 = n - 1 - r;
                i1 = i0 == 0 ? 0 : i0 - 1;
                return false;
            }
            case kZkEdgeWrap:
                i0 = i % n;
                i1 = (i0 + 1) % n;
                return i1 == i0 + 1;
            }
            return false;
        }
        switch (edge) {
        case kZkEdgeNone:
            i0 = -1;
            i1 = i == -1 ? 0 : -1;
            return false;
        case kZkEdgeClamp:
            i0 = i1 = 0;
            return false;
        case kZkEdgeMirror: {
            const int notI = -i - 1;
            if ((notI / n) % 2 == 1) {
                i0 = n - 1 + (i + 1) % n;
                if (i0 == n - 1) {
                    i1 = i0;
                    return false;
                }
                i1 = i0 + 1;
                return true;
            }
            const int r = notI % n;
            i0 = r;
            i1 = r == 0 ? 0 : r - 1;
            return false;
        }
        case kZkEdgeWrap:
            i0 = n - 1 + (i + 1) % n;
            i1 = (i0 + 1) % n;
            return i1 == i0 + 1;
        }
        return false;
    }

    // The texel for image coordinate c; the texels of c + 1, c + 2, ... are result + step, result + 2 step,
    // ... for run positions in all (c included). -1 with step 0: the default pixel. Throws on an empty axis.
    int GetSpanIndex(int c, int& step, int& run) const
    {
        const int n = resolution;
        if (n <= 0)
            ZkThrowZeroResolution();
        const int a = c - offset;
        if (a >= 0 && a < n) {
            step = 1;
            run = n - a;
            return a;
        }
        if (a >= n) {
            const int r = a % n;
            switch (edge) {
            case kZkEdgeNone:
                step = 0;
                run = INT_MAX;
                return -1;
            case kZkEdgeClamp:
                step = 0;
                run = INT_MAX;
                return n - 1;
            case kZkEdgeMirror:
                run = n - r;
                if ((a / n) % 2 == 0) {
                    step = 1;
                    return r;
                }
                step = -1;
                return n - r - 1;
            case kZkEdgeWrap:
                step = 1;
                run = n - r;
                return r;
            }
        }
        switch (edge) {
        case kZkEdgeNone:
            step = 0;
            run = -a;
            return -1;
        case kZkEdgeClamp:
            step = 0;
            run = -a;
            return 0;
        case kZkEdgeMirror: {
            const int notA = -a - 1;
            if ((notA / n) % 2 == 0) {
                const int r = notA % n;
                step = -1;
                run = r + 1;
                return r;
            }
            break; // odd periods read forwards, as wrap
        }
        default:
            break;
        }
        const int s = n - 1 + (a + 1) % n;
        step = 1;
        run = n - s;
        return s;
    }

    // The texel for image coordinate c as Index gives it (-1 where there is none), the step of the texel
    // index as c grows (1, -1 or 0) and the image coordinates [lo, hi) over which that step holds: the
    // texture itself, everything below or above it (none, clamp), or the period cell of width n holding c
    // (mirror, wrap). Throws on an empty axis.
    int safeIndexRegion(int c, int& lo, int& hi, int& step) const;
    // The image span [start, end) becomes the run of texels [start, end) it reads: clipped to the texture
    // (none: false when nothing is left), or the edge texel for a span wholly outside (clamp); under wrap
    // and mirror the contiguous run from start's texel while it is one, else the whole axis. False for an
    // empty span (end <= start), which is left as it was. Throws on an empty axis.
    bool MapSpan(int& start, int& end) const;

private:
    // The texel of an outside position a (n > 0) under clamp, mirror or wrap.
    int fold(int a) const
    {
        const int n = resolution;
        switch (edge) {
        case kZkEdgeClamp:
            return a < 0 ? 0 : n - 1;
        case kZkEdgeMirror:
            if (a >= n)
                return (a / n) % 2 == 0 ? a % n : n - 1 - a % n;
            return ((-a - 1) / n) % 2 == 0 ? (-a - 1) % n : n - 1 + (a + 1) % n;
        default: // wrap
            return a >= n ? a % n : n - 1 + (a + 1) % n;
        }
    }
};

// A texture's two axes; a bare indexer describes a processing window.
class ZkTexIndexer {
public:
    virtual ~ZkTexIndexer() = default;

    virtual void SetEdgeMethod(ZkTexEdgeEnum x, ZkTexEdgeEnum y)
    {
        xIndexer.edge = x;
        yIndexer.edge = y;
    }
    // Narrows the window to texels [x0, x1) x [y0, y1) relative to texel 0, clamped to the resolution;
    // false (nothing changed) when an extent is empty.
    virtual bool CropImage(int x0, int y0, int x1, int y1);
    // Offsets rounded to the nearest whole number, halves upwards.
    virtual void SetOffset(float x, float y)
    {
        SetOffset(int(std::floor(x + 0.5f)), int(std::floor(y + 0.5f)));
    }
    virtual void SetOffset(int x, int y)
    {
        xIndexer.offset = x;
        yIndexer.offset = y;
    }
    // Moves offsets and origins together.
    void offsetOffsets(int dx, int dy)
    {
        SetOffset(float(xIndexer.offset + dx), float(yIndexer.offset + dy));
        xIndexer.origin += dx;
        yIndexer.origin += dy;
    }

    int width() const { return xIndexer.resolution; }
    int height() const { return yIndexer.resolution; }

    Zk1DTexIndexer xIndexer;
    Zk1DTexIndexer yIndexer;
};

struct ZkRectI;

// An axis grown by below texels before its first and above after its last, the new extent clamped into
// the image coordinates [lowest, highest] (INT_MIN and INT_MAX: unbounded); offset and origin move to the
// new first coordinate. With keepEdged, an axis that has an edge method (other than none) already reads
// beyond itself and is returned unchanged but for its origin, which becomes its offset.
Zk1DTexIndexer ZkGrowTexIndexer(const Zk1DTexIndexer& axis, int below, int above, int lowest = INT_MIN,
                                int highest = INT_MAX, int keepEdged = 0);
// Both axes: growth left (x), top (y), right (r) and bottom (t); bounds, when given, the inclusive image
// rectangle x .. r, y .. t. A bare indexer (a processing window) results.
ZkTexIndexer ZkGrowTexIndexer(const ZkTexIndexer& indexer, const ZkRectI& growth, const ZkRectI* bounds = nullptr,
                              int keepEdged = 0);
