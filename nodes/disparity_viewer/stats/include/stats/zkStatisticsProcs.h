#pragma once

#include "stats/zkHistogram.h"

#include <imaging/zkImgProc.h>

#include <mutex>

namespace Zelkor::Processor {

// Counts a value of each pixel of a texture (getVal: one channel of it) into `result` (already created;
// counts are added, never cleared). A value below the range counts in the first bin, one at or above the
// last bin's start in the last bin, NaN in the first bin. With a mask only pixels whose mask value is
// above 0 count, weighted by it; `reject` skips values outside the bins instead; `interpolate` splits each
// count between the two nearest bins. Each thread counts into bins of its own and adds them to the result
// once, after its rows.
template <class Pix> class HistogramProcessorOf : public ZkImgProc1<ZkTexture<Pix>> {
public:
    void sample() override;

    virtual float getVal(const Pix& pixel) const = 0;

    Histogram<double>* result = nullptr;
    const ZkTexture<Zelkor::ZkPixF>* mask = nullptr;
    bool reject = false;
    bool interpolate = false;

private:
    std::mutex _merge;
};

using HistogramProcessor = HistogramProcessorOf<Zelkor::ZkPixF>;

// Counts the value of a single-channel pixel.
class HistogramProcessorLum : public HistogramProcessor {
public:
    float getVal(const Zelkor::ZkPixF& pixel) const override { return pixel[0]; }
};

// Count the red, green or blue channel of colour pixels.
class HistogramProcessorRed : public HistogramProcessorOf<Zelkor::ZkPixRGBAF> {
public:
    float getVal(const Zelkor::ZkPixRGBAF& pixel) const override { return pixel[0]; }
};
class HistogramProcessorGreen : public HistogramProcessorOf<Zelkor::ZkPixRGBAF> {
public:
    float getVal(const Zelkor::ZkPixRGBAF& pixel) const override { return pixel[1]; }
};
class HistogramProcessorBlue : public HistogramProcessorOf<Zelkor::ZkPixRGBAF> {
public:
    float getVal(const Zelkor::ZkPixRGBAF& pixel) const override { return pixel[2]; }
};

} // namespace Zelkor::Processor

// The smallest and largest value of a single-channel float texture over the window, ignoring NaN. A window
// without a number leaves min = 3.4028235e38 above max = -3.4028235e38.
class ZkRangeFinderProc : public ZkImgProc1<ZkTexture<Zelkor::ZkPixF>> {
public:
    void preSample() override;
    void sample() override;

    float max = -3.4028235e38f;
    float min = 3.4028235e38f;

private:
    std::mutex _merge;
};

namespace Zelkor::Processor {

// output := component (0: x, else y) of the two-vector input at the same position, read through the
// input's edge methods, over the output's extent.
void ExtractChannel(ZkTexture<GvVec2>& input, int component, ZkTexture<Zelkor::ZkPixF>& output);

} // namespace Zelkor::Processor
