#pragma once

#include <base/zkException.h>

#include <cmath>
#include <vector>

namespace Zelkor {

// Counts over a value range split into steps: bin k starts at min + k step.
template <class Count> struct Histogram {
    std::vector<Count> bins;
    float min = 0.0f;
    float max = 0.0f;
    float step = 0.0f;

    // Stores the range and resets the bins to zero: one bin for a zero step, else ceil((max - min) / step)
    // + 1 (so a value equal to max has a bin of its own when the range is a whole number of steps), or the
    // quotient truncated plus one when it is not positive or not a number. Throws
    // Zelkor::Exceptions::AssertionFailed "max>=min", changing nothing, unless min <= max.
    void createHistogram(float lo, float hi, float width)
    {
        if (!(lo <= hi))
            throw Exceptions::AssertionFailed(__func__, __FILE__, __LINE__, "max>=min");
        min = lo;
        max = hi;
        step = width;
        std::size_t count = 1;
        if (width != 0.0f) {
            const float q = (hi - lo) / width;
            if (q > 0.0f)
                count = q < 1.0e8f ? std::size_t(std::ceil(q)) + 1 : std::size_t(1.0e8f) + 1;
            else
                count = std::size_t(std::isnan(q) ? 0 : int(q)) + 1;
        }
        bins.assign(count, Count(0));
    }
};

} // namespace Zelkor
