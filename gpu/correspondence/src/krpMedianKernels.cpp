// The 3x3 median of a field's components, plain and under a mask.

#include "krpMedianKernels.h"

#include "krpSolverKernels.h"
#include "krpSolverKernelViews.h"
#include "krpVectorClones.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <vector>

namespace KRP::NLTDE::Detail {

namespace {

float Median9(std::array<float, 9> v, int count)
{
    std::nth_element(v.begin(), v.begin() + count / 2, v.begin() + count);
    return v[static_cast<std::size_t>(count / 2)];
}

void Exchange(float& a, float& b)
{
    float const lo = std::min(a, b), hi = std::max(a, b);
    a = lo;
    b = hi;
}

// The median of nine finite values by a fixed network of 19 compare-exchanges (the same value nth_element
// gives).
float MedianOfNine(float p0, float p1, float p2, float p3, float p4, float p5, float p6, float p7, float p8)
{
    Exchange(p1, p2);
    Exchange(p4, p5);
    Exchange(p7, p8);
    Exchange(p0, p1);
    Exchange(p3, p4);
    Exchange(p6, p7);
    Exchange(p1, p2);
    Exchange(p4, p5);
    Exchange(p7, p8);
    Exchange(p0, p3);
    Exchange(p5, p8);
    Exchange(p4, p7);
    Exchange(p3, p6);
    Exchange(p1, p4);
    Exchange(p2, p5);
    Exchange(p4, p7);
    Exchange(p4, p2);
    Exchange(p6, p4);
    Exchange(p4, p2);
    return p4;
}

bool FiniteSample(float v)
{
    return std::fabs(v) <= FLT_MAX;
}

// One row of the interior, n pixels from the second sample of each of the three rows: the network's median
// of every pixel, and whether its nine samples are all finite (only then is the median the kernel's).
KRP_VECTOR_CLONES void MedianRow(float const* __restrict below, float const* __restrict row,
                                 float const* __restrict above, int n, float* __restrict median,
                                 unsigned char* __restrict finite)
{
    for (int x = 0; x < n; ++x) {
        float const v[9] = {below[x - 1], below[x], below[x + 1], row[x - 1],  row[x],
                            row[x + 1],   above[x - 1], above[x], above[x + 1]};
        bool all = true;
        for (float e : v) {
            all = all & FiniteSample(e);
        }
        finite[x] = all ? 1 : 0;
        median[x] = MedianOfNine(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8]);
    }
}

// Bound: scratch (the input copy), [mask,] vectors. Per component, the median of the 3x3 neighbourhood of
// the scratch copy; with a mask only the neighbours whose mask is above 0.5 take part (none: unchanged).
// Non-finite samples never take part. Without a mask, rows of contiguous samples run through the network
// wherever all nine samples are finite.
template <bool Masked>
void MedianBand(Launch const& launch, Box const& band, void*)
{
    Grid const scratch = GridOf(launch, 0);
    Grid const out = GridOf(launch, Last(launch));
    Grid const mask = Masked ? GridOf(launch, 1) : Grid{};
    int const channels = std::min({launch.channels(), scratch.channels, out.channels});
    Box const b = RelativeBand(band, out);
    bool const rows = !Masked && scratch.image.rowsContiguous() && out.image.rowsContiguous();
    int const x0 = std::max(b.x, 1), x1 = std::min(b.r, scratch.width - 1);
    std::vector<float> median(static_cast<std::size_t>(std::max(x1 - x0, 0)));
    std::vector<unsigned char> finite(median.size());
    for (int j = b.y; j < b.t; ++j) {
        if (j < 1 || j + 1 >= scratch.height || x1 <= x0) {
            continue;
        }
        for (int c = 0; c < channels; ++c) {
            if (rows) {
                MedianRow(&scratch(x0, j - 1, c), &scratch(x0, j, c), &scratch(x0, j + 1, c), x1 - x0,
                          median.data(), finite.data());
            }
            for (int i = x0; i < x1; ++i) {
                if (rows && finite[static_cast<std::size_t>(i - x0)] != 0) {
                    out(i, j, c) = median[static_cast<std::size_t>(i - x0)];
                    continue;
                }
                std::array<float, 9> v{};
                int count = 0;
                for (int dj = -1; dj <= 1; ++dj) {
                    for (int di = -1; di <= 1; ++di) {
                        if (Masked && !(mask.inside(i + di, j + dj) && mask(i + di, j + dj) > 0.5f)) {
                            continue;
                        }
                        float const s = scratch(i + di, j + dj, c);
                        if (Finite(s)) {
                            v[static_cast<std::size_t>(count++)] = s;
                        }
                    }
                }
                if (count > 0) {
                    out(i, j, c) = Median9(v, count);
                }
            }
        }
    }
}

} // namespace

void RegisterMedianKernels()
{
    using namespace KRP::Kernels;
    RegisterKernel(krpNLTDEMedian3x3Kernel_rpp, MakeDefinition("krpNLTDEMedian3x3Kernel", MedianBand<false>),
                   {Formats({2, 2}), Formats({1, 1})});
    RegisterKernel(krpNLTDEMaskedMedian3x3Kernel_rpp,
                   MakeDefinition("krpNLTDEMaskedMedian3x3Kernel", MedianBand<true>), {Formats({2, 1, 2})});
}

} // namespace KRP::NLTDE::Detail
