/*
 * Blurs samples in place through the caller's accessor, so it does not depend on how they are
 * stored. One set of normalised weights serves both passes, and the column pass reads what the row
 * pass wrote. Each line is copied before it is overwritten, since later sums still need the old
 * values.
 */
#include "zkTestBlur.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace FocusTesting {

void BlurInPlace(int width, int height, float sigma, std::function<float&(int x, int y)> const& sample)
{
    int const radius = static_cast<int>(3.0f * sigma + 0.5f);
    std::vector<float> taps(2 * radius + 1);
    double total = 0.0;
    for (int i = -radius; i <= radius; ++i) {
        // Sigma 1.5 gives radius 5 and 11 taps. Sigma 0 gives radius 0 and a single tap of 1,
        // which leaves the samples unchanged without dividing by zero.
        taps[i + radius] = sigma > 0.0f ? std::exp(-0.5f * i * i / (sigma * sigma)) : 1.0f;
        total += taps[i + radius];
    }
    for (float& t : taps) {
        t = static_cast<float>(t / total);
    }
    std::vector<float> line;
    // Rows, then columns.
    for (bool alongX : {true, false}) {
        int const length = alongX ? width : height;
        int const lines = alongX ? height : width;
        line.resize(length);
        for (int l = 0; l < lines; ++l) {
            auto const at = [&](int i) -> float& { return alongX ? sample(i, l) : sample(l, i); };
            for (int i = 0; i < length; ++i) {
                line[i] = at(i);
            }
            for (int i = 0; i < length; ++i) {
                float sum = 0.0f;
                for (int k = -radius; k <= radius; ++k) {
                    sum += taps[k + radius] * line[std::clamp(i + k, 0, length - 1)];
                }
                at(i) = sum;
            }
        }
    }
}

} // namespace FocusTesting
