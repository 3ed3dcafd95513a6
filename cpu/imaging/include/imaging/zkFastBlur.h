#pragma once

#include "imaging/zkDataHandle.h"
#include "imaging/zkImgProc.h"

#include <memory>
#include <vector>

namespace Zelkor::Processor {

// A near-Gaussian blur of single-channel float textures: three box passes of width 2r per axis (variance
// r² per axis). The processor window, padded by 3 x ceil(r) per side and read through the input's edge
// methods, is blurred along its rows (rows split over the threads, a block of rows at once), then down its columns in strips as
// wide as a tile sized to the level-1 data cache (columns split over the threads), and written into the
// output's window: two passes, each pixel O(1) whatever the radius, every inner loop a straight run over
// contiguous floats. The scratch memory comes from the host's image memory, which keeps freed blocks for
// the next blur of the size. Bind input then output.
class FastBlur : public ZkImgProc2<ZkTextureF, ZkTextureF> {
public:
    FastBlur(float radiusX = 1.0f, float radiusY = 1.0f) : radiusX(radiusX), radiusY(radiusY) {}
    ~FastBlur() override;

    // Throws Zelkor::Exceptions::BadValue for a radius that is not a positive finite number, and
    // Zelkor::Exceptions::OutOfMemory when the buffers cannot be had.
    void preSample() override;
    void sample() override;
    void postSample() override;

    // The tile edge, in floats, for a level-1 data cache of l1Bytes: a tile fills a quarter of it;
    // 89 when the cache is unknown (0).
    static int tileSizeFor(int l1Bytes);

    // One box pass over count texels: out[i] is the integral of the line, constant on each texel (texel k
    // covers [k, k + 1)), over [i + 0.5 - r, i + 0.5 + r], not normalised. in must be readable from
    // -(ceil(r) + 1) to count + ceil(r).
    static void blur(const float* in, float* out, float r, int count);

    float radiusX;
    float radiusY;

private:
    void blurRows();
    void blurColumns();

    int _windowWidth = 0, _windowHeight = 0;
    int _paddedWidth = 0, _paddedHeight = 0;
    int _marginX = 0, _marginY = 0;
    int _lineMargin = 0;
    int _tileSize = 64;
    // Rows blurred along x together.
    static constexpr int kRowBlock = 8;
    // One block: the padded rows blurred along x (window columns only, windowWidth apart), then per
    // thread two interleaved blocks of kRowBlock rows of the padded width and two column strips, each with
    // lineMargin to spare either side.
    Zelkor::auto_ref<Zelkor::Memory::Handle> _scratch;
    float* _rows = nullptr;
    std::size_t _lineFloats = 0, _stripFloats = 0;
    int _threads = 1;
    float* threadScratch(int thread) const;
};

} // namespace Zelkor::Processor
