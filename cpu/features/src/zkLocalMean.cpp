#include "features/zkLocalMean.h"

#include "geometry/zkShares.h"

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
    // Row sums of every row the columns need, rows y0 - r .. y0 + h + r - 1.
    std::vector<double> across(std::size_t(rows) * std::size_t(w));
    forkItems(rows, [&](int k) {
        const int y = y0 - r + k;
        double* out = &across[std::size_t(k) * std::size_t(w)];
        double sum = 0.0;
        for (int x = x0 - r; x <= x0 + r; ++x)
            sum += input.GetPixel(x, y).c[0];
        out[0] = sum;
        for (int i = 1; i < w; ++i) {
            sum += double(input.GetPixel(x0 + i + r, y).c[0]) - double(input.GetPixel(x0 + i - r - 1, y).c[0]);
            out[i] = sum;
        }
    });
    const double scale = 1.0 / (double(2 * r + 1) * double(2 * r + 1));
    forkItems(w, [&](int i) {
        double sum = 0.0;
        for (int k = 0; k <= 2 * r; ++k)
            sum += across[std::size_t(k) * std::size_t(w) + std::size_t(i)];
        output.row(0)[i].c[0] = float(sum * scale);
        for (int j = 1; j < h; ++j) {
            sum += across[std::size_t(j + 2 * r) * std::size_t(w) + std::size_t(i)] -
                   across[std::size_t(j - 1) * std::size_t(w) + std::size_t(i)];
            output.row(j)[i].c[0] = float(sum * scale);
        }
    });
}

} // namespace Zelkor::Geomkit
