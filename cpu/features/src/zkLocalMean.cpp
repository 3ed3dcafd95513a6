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
    // A worker takes a group of rows and runs their sums side by side, each row's in its own order.
    std::vector<double> across(std::size_t(rows) * std::size_t(w));
    const int first = x0 - r; // line[i] holds the pixel at x = first + i
    const int inside0 = input.xIndexer.offset, inside1 = input.xIndexer.offset + input.width();
    const auto fill = [&](int y, float* line) {
        const int j = y - input.yIndexer.offset;
        const bool rowInside = input.data() && j >= 0 && j < input.height();
        const int begin = rowInside ? std::clamp(inside0 - first, 0, span) : span;
        const int end = rowInside ? std::clamp(inside1 - first, begin, span) : span;
        for (int i = 0; i < begin; ++i)
            line[i] = input.GetPixel(first + i, y).c[0];
        const Zelkor::ZkPixF* texels = rowInside ? input.row(j) + (first - inside0) : nullptr;
        for (int i = begin; i < end; ++i)
            line[i] = texels[i].c[0];
        for (int i = end; i < span; ++i)
            line[i] = input.GetPixel(first + i, y).c[0];
    };
    constexpr int kGroup = 4;
    forkItems((rows + kGroup - 1) / kGroup, [&](int group) {
        const int k0 = group * kGroup, count = std::min(kGroup, rows - k0);
        thread_local std::vector<float> lines;
        lines.resize(std::size_t(kGroup) * std::size_t(span));
        const float* line[kGroup];
        double* out[kGroup];
        double sum[kGroup];
        for (int g = 0; g < kGroup; ++g) {
            // Missing rows of a last short group repeat its first row into a scratch output.
            const int k = k0 + (g < count ? g : 0);
            float* filled = &lines[std::size_t(g) * std::size_t(span)];
            if (g < count)
                fill(y0 - r + k, filled);
            line[g] = g < count ? filled : line[0];
            out[g] = &across[std::size_t(k) * std::size_t(w)];
            sum[g] = 0.0;
            for (int i = 0; i <= 2 * r; ++i)
                sum[g] += line[g][i];
        }
        thread_local std::vector<double> scratch;
        scratch.resize(std::size_t(w));
        for (int g = count; g < kGroup; ++g)
            out[g] = scratch.data();
        for (int g = 0; g < kGroup; ++g)
            out[g][0] = sum[g];
        for (int i = 1; i < w; ++i)
            for (int g = 0; g < kGroup; ++g) {
                sum[g] += double(line[g][i + 2 * r]) - double(line[g][i - 1]);
                out[g][i] = sum[g];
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

namespace {

// The sum of count floats in double, in four running sums side by side (element i in sum i mod 4), so that
// the additions do not wait on each other.
double rowSum(const Zelkor::ZkPixF* texels, int count)
{
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        s0 += double(texels[i].c[0]);
        s1 += double(texels[i + 1].c[0]);
        s2 += double(texels[i + 2].c[0]);
        s3 += double(texels[i + 3].c[0]);
    }
    for (; i < count; ++i)
        s0 += double(texels[i].c[0]);
    return (s0 + s1) + (s2 + s3);
}

} // namespace

float localMeanAt(const ZkTextureF& input, int x, int y, int radius)
{
    const int r = radius < 0 ? -radius : radius;
    const int side = 2 * r + 1;
    const int i0 = x - r - input.xIndexer.offset;
    const bool columnsInside = input.data() && i0 >= 0 && i0 + side <= input.width();
    thread_local std::vector<Zelkor::ZkPixF> line;
    double sum = 0.0;
    for (int v = y - r; v <= y + r; ++v) {
        const int j = v - input.yIndexer.offset;
        if (columnsInside && j >= 0 && j < input.height()) {
            sum += rowSum(input.row(j) + i0, side);
            continue;
        }
        line.resize(std::size_t(side));
        for (int i = 0; i < side; ++i)
            line[std::size_t(i)] = input.GetPixel(x - r + i, v);
        sum += rowSum(line.data(), side);
    }
    return float(sum * (1.0 / (double(side) * double(side))));
}

} // namespace Zelkor::Geomkit
