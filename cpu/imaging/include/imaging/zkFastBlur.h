#pragma once

#include "imaging/zkImgProc.h"

#include <memory>
#include <vector>

namespace Zelkor::Processor {

// A near-Gaussian blur of single-channel float textures: three box passes of width 2r per axis (variance
// r² per axis). The processor window, padded by 3 x ceil(r) per side and read through the input's edge
// methods, is blurred along its rows, turned a tile at a time (tiles sized to the level-1 data cache),
// blurred along its former columns, turned back and written into the output's window: five passes,
// each split over the threads, each pixel O(1) whatever the radius. Bind input then output.
class FastBlur : public ZkImgProc2<ZkTextureF, ZkTextureF> {
public:
    FastBlur(float radiusX = 1.0f, float radiusY = 1.0f) : radiusX(radiusX), radiusY(radiusY) {}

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
    // Per thread: two lines of the longer padded side with readable margins either side.
    struct Lines {
        std::vector<float> a, b;
    };
    void blurLine(Lines& lines, int count, float r) const;
    void turn(const float* from, float* to, int fromWidth, int fromHeight) const;

    int _windowWidth = 0, _windowHeight = 0;
    int _paddedWidth = 0, _paddedHeight = 0;
    int _marginX = 0, _marginY = 0;
    int _lineMargin = 0;
    int _tileSize = 64;
    // Left uninitialised: every texel is written before it is read, by the threads that use it.
    std::unique_ptr<float[]> _padded; // rows of the padded window, paddedWidth apart
    std::unique_ptr<float[]> _turned; // its columns, paddedHeight apart
    std::vector<Lines> _lines;
};

} // namespace Zelkor::Processor
