#include "features/zkLocalMean.h"

#include "geometry/zkShares.h"

#include <algorithm>
#include <vector>

namespace Zelkor::Geomkit {

void localMean(const ZkTextureF& input, ZkTextureF& output, int radius)
{
    const int x0 = output.xIndexer.offset, y0 = output.yIndexer.offset;
    const int w = output.width(), h = output.height();
    if (w <= 0 || h <= 0)
        return;
    const int r = radius < 0 ? -radius : radius;
    const int rows = h + 2 * r;
    const int span = w + 2 * r;
    // Row sums of every row the columns need, rows y0 - r .. y0 + h + r - 1: a running sum along each
    // row, read from the row directly where the texture holds it and through the edge methods elsewhere.
    std::vector<double> across(std::size_t(rows) * std::size_t(w));
    forkItems(rows, [&](int k) {
        const int y = y0 - r + k;
        thread_local std::vector<float> line;
        line.resize(std::size_t(span));
        const int first = x0 - r; // line[i] holds the pixel at x = first + i
        const int j = y - input.yIndexer.offset;
        const bool rowInside = input.data() && j >= 0 && j < input.height();
        const int inside0 = input.xIndexer.offset, inside1 = input.xIndexer.offset + input.width();
        for (int i = 0; i < span; ++i) {
            const int x = first + i;
            line[std::size_t(i)] = rowInside && x >= inside0 && x < inside1 ? input.row(j)[x - inside0].c[0]
                                                                              : input.GetPixel(x, y).c[0];
        }
        const auto at = [&](int x) { return line[std::size_t(x - first)]; };
        double* out = &across[std::size_t(k) * std::size_t(w)];
        double sum = 0.0;
        for (int x = x0 - r; x <= x0 + r; ++x)
            sum += at(x);
        out[0] = sum;
        for (int i = 1; i < w; ++i) {
            sum += double(at(x0 + i + r)) - double(at(x0 + i - r - 1));
            out[i] = sum;
        }
    });
    // Running sums down the columns, a block of neighbouring columns at a time so that each row of row
    // sums is read once per block.
    constexpr int kBlock = 32;
    const double scale = 1.0 / (double(2 * r + 1) * double(2 * r + 1));
    forkItems((w + kBlock - 1) / kBlock, [&](int block) {
        const int c0 = block * kBlock, n = std::min(kBlock, w - c0);
        double sums[kBlock];
        for (int c = 0; c < n; ++c)
            sums[c] = 0.0;
        for (int k = 0; k <= 2 * r; ++k) {
            const double* row = &across[std::size_t(k) * std::size_t(w) + std::size_t(c0)];
            for (int c = 0; c < n; ++c)
                sums[c] += row[c];
        }
        for (int c = 0; c < n; ++c)
            output.row(0)[c0 + c].c[0] = float(sums[c] * scale);
        for (int j = 1; j < h; ++j) {
            const double* entering = &across[std::size_t(j + 2 * r) * std::size_t(w) + std::size_t(c0)];
            const double* leaving = &across[std::size_t(j - 1) * std::size_t(w) + std::size_t(c0)];
            Zelkor::ZkPixF* out = output.row(j) + c0;
            for (int c = 0; c < n; ++c) {
                sums[c] += entering[c] - leaving[c];
                out[c].c[0] = float(sums[c] * scale);
            }
        }
    });
}

} // namespace Zelkor::Geomkit
