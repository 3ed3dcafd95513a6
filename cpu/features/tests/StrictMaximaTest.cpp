#include "features/zkStrictMaxima.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <tuple>
#include <utility>
#include <vector>

using namespace Zelkor::Geomkit;

namespace {

// A map of few distinct values (many ties), with NaN here and there.
std::vector<float> tiedMap(int width, int height, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> level(0, 5);
    std::vector<float> map(std::size_t(width) * std::size_t(height));
    for (float& v : map)
        v = random() % 97 == 0 ? NAN : float(level(random));
    return map;
}

} // namespace

// The candidate search takes the strict maxima of a row as the peaks of its 2x2 blocks: a block's largest
// value (the first of equal ones) that is above all eight neighbours. Both agree on maps full of ties and
// NaN, blocks cut at the window's right and bottom edges included.
TEST(StrictMaxima, AreThePeaksOfTheTwoByTwoBlocks)
{
    for (const auto& [width, height, seed] : {std::tuple{23, 17, 1u}, std::tuple{40, 31, 2u}, std::tuple{9, 6, 3u}}) {
        const std::vector<float> map = tiedMap(width, height, seed);
        const auto at = [&](int x, int y) { return map[std::size_t(y) * std::size_t(width) + std::size_t(x)]; };
        // The search window leaves a border of one; its width and height may be odd.
        const int colBegin = 1, colEnd = width - 1, rowBegin = 1, rowEnd = height - 1;
        std::vector<std::uint8_t> peaks(map.size(), 0), marked(map.size(), 0);
        for (int y = rowBegin; y < rowEnd; y += 2)
            for (int x = colBegin; x < colEnd; x += 2) {
                int bx = x, by = y;
                for (const auto& [cx, cy] : {std::pair{x, y + 1}, std::pair{x + 1, y}, std::pair{x + 1, y + 1}})
                    if (cx < colEnd && cy < rowEnd && at(cx, cy) > at(bx, by)) {
                        bx = cx;
                        by = cy;
                    }
                bool peak = true;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx)
                        if ((dx || dy) && !(at(bx, by) > at(bx + dx, by + dy)))
                            peak = false;
                peaks[std::size_t(by) * std::size_t(width) + std::size_t(bx)] = peak;
            }
        for (int y = rowBegin; y < rowEnd; ++y) {
            const float* row = map.data() + std::size_t(y) * std::size_t(width) + colBegin;
            markStrictMaxima(row - width, row, row + width, colEnd - colBegin,
                             marked.data() + std::size_t(y) * std::size_t(width) + colBegin);
        }
        int count = 0;
        for (std::size_t i = 0; i < map.size(); ++i) {
            EXPECT_EQ(marked[i], peaks[i]) << width << " x " << height << ", texel " << i;
            count += peaks[i];
        }
        EXPECT_GT(count, 0) << width << " x " << height;
    }
}
