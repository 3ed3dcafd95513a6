/*
 * Reduces textures to statistics, with row work that can be split between threads. Both sample()
 * methods gather into locals and take the lock once to merge, so the pixel loops run unlocked.
 * Histogram counts add to bins the caller has created, while the range finder resets its extremes
 * in preSample(). ExtractChannel yields the single-channel texture that the range finder reads.
 */
#include "stats/zkStatisticsProcs.h"

#include <imaging/zkFunctors.h>

#include <algorithm>
#include <cmath>

namespace Zelkor::Processor {

template <class Pix> void HistogramProcessorOf<Pix>::sample()
{
    if (!result || result->bins.empty())
        return;
    const ZkTexture<Pix>& source = *this->template texture<0>();
    const int n = int(result->bins.size());
    const float lo = result->min, step = result->step;
    std::vector<double> bins(result->bins.size(), 0.0);
    const auto add = [&](int bin, float part) {
        double& count = bins[std::size_t(bin)];
        count = mask ? double(float(count + double(part))) : count + double(part);
    };
    // The bin of u = (v - min) / step, clamped; NaN goes to the first bin.
    const auto binOf = [n](float u) { return u >= 0.0f ? int(std::min(u, float(n - 1))) : 0; };
    int y0, y1, x0, x1;
    this->getYRange(y0, y1);
    this->getXRange(x0, x1);
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            float weight = 1.0f;
            if (mask) {
                weight = mask->GetPixel(x, y)[0];
                if (!(weight > 0.0f))
                    continue;
            }
            const float u = (getVal(source.GetPixel(x, y)) - lo) / step;
            // NaN fails both comparisons, so it is counted in the first bin even with reject.
            if (reject && (u < 0.0f || u > float(n - 1)))
                continue;
            if (!interpolate) {
                add(binOf(u), weight);
            } else {
                const int b0 = binOf(u), b1 = std::min(b0 + 1, n - 1);
                // With u = 2.3, bin 2 gets 0.7 of the weight and bin 3 gets 0.3. In the last bin
                // b0 equals b1, so both shares land there.
                const float f = std::isnan(u) ? 0.0f : std::clamp(u - float(b0), 0.0f, 1.0f);
                add(b0, (1.0f - f) * weight);
                add(b1, f * weight);
            }
        }
    }
    std::lock_guard lock(_merge);
    for (std::size_t i = 0; i < bins.size(); ++i)
        result->bins[i] += bins[i];
}

template class HistogramProcessorOf<Zelkor::ZkPixF>;
template class HistogramProcessorOf<Zelkor::ZkPixRGBAF>;

void ExtractChannel(ZkTexture<GvVec2>& input, int component, ZkTexture<Zelkor::ZkPixF>& output)
{
    PixelFunctor::RawChannelExtractor extract{component == 0 ? 0 : 1};
    ProcessWithFunctor(input, output, extract);
}

} // namespace Zelkor::Processor

void ZkRangeFinderProc::preSample()
{
    // sample() only widens the range, so without this reset a reused object would keep earlier
    // extremes.
    max = -3.4028235e38f;
    min = 3.4028235e38f;
}

void ZkRangeFinderProc::sample()
{
    const ZkTexture<Zelkor::ZkPixF>& source = *texture<0>();
    float lo = 3.4028235e38f, hi = -3.4028235e38f;
    int y0, y1, x0, x1;
    getYRange(y0, y1);
    getXRange(x0, x1);
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const float v = source.GetPixel(x, y)[0];
            // Not an else-if pair: the first number must set both hi and lo. NaN fails both tests.
            if (v > hi)
                hi = v;
            if (v < lo)
                lo = v;
        }
    std::lock_guard lock(_merge);
    if (hi > max)
        max = hi;
    if (lo < min)
        min = lo;
}
