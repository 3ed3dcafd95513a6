#include "features/zkScaleSpaceMaps.h"

#include "geometry/zkGaussianFilter.h"
#include "geometry/zkShares.h"
#include "geometry/zkWeightedRowSums.h"

#include <base/zkVectorClones.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace Zelkor::Geomkit {

namespace {

constexpr float kLaplacian[5][5] = {
    {2, 4, 4, 4, 2},
    {4, 3, -8, 3, 4},
    {4, -8, -36, -8, 4},
    {4, 3, -8, 3, 4},
    {2, 4, 4, 4, 2},
};

// The scale-normalised squared responses: out[i] = float(double(response[i]^2) x factor).
ZK_VECTOR_CLONES void squaredResponses(float* __restrict out, const float* __restrict response, double factor, int count)
{
    for (int i = 0; i < count; ++i)
        out[i] = float(double(response[i] * response[i]) * factor);
}

} // namespace

void LaplacianOfGaussianProc::process(const ZkTextureF& input, ZkTextureF& output) const
{
    if (!output.data())
        return;
    const int x0 = output.xIndexer.offset, y0 = output.yIndexer.offset;
    const int w = output.width(), h = output.height();
    const double factor = sigma * sigma / (scale * scale);
    // When the output's window lies inside the input every tap of an interior pixel does too: its rows
    // are read directly instead of through the edge methods.
    const int ix = input.xIndexer.offset, iy = input.yIndexer.offset;
    const bool inside = input.data() && x0 >= ix && y0 >= iy && x0 + w <= ix + input.width() && y0 + h <= iy + input.height();
    // The squared responses are made row by row inside the blur's first pass: the map before the blur is
    // never stored.
    const auto responseRow = [&](int j, float* out) -> const float* {
        if (j < 2 || j >= h - 2 || w < 5) {
            std::fill(out, out + w, 0.0f);
            return out;
        }
        out[0] = out[1] = out[w - 2] = out[w - 1] = 0.0f;
        if (inside) {
            // The 25 taps of every pixel of the row summed at once, in the same order (dy, then dx).
            thread_local std::vector<float> response;
            const int n = w - 4;
            response.resize(std::size_t(n));
            const float* sources[25];
            for (int dy = 0; dy < 5; ++dy) {
                const float* row = &input.texel(x0 - ix, y0 + j + dy - 2 - iy)->c[0];
                for (int dx = 0; dx < 5; ++dx)
                    sources[5 * dy + dx] = row + dx;
            }
            GeomkitUtilitiesImpl::weightedRowSum(response.data(), sources, &kLaplacian[0][0], 25, n);
            squaredResponses(out + 2, response.data(), factor, n);
            return out;
        }
        for (int i = 2; i < w - 2; ++i) {
            float r = 0.0f;
            for (int dy = 0; dy < 5; ++dy)
                for (int dx = 0; dx < 5; ++dx)
                    r += kLaplacian[dy][dx] * input.GetPixel(x0 + i + dx - 2, y0 + j + dy - 2).c[0];
            out[i] = float(double(r * r) * factor);
        }
        return out;
    };
    GeomkitUtilitiesImpl::GaussianBlur(2.0).processRows(responseRow, output);
}

void HarrisCornerMapProc::processCornerMap(const ZkTextureVec2& gradient, ZkTextureF& output) const
{
    const int x0 = gradient.xIndexer.offset, y0 = gradient.yIndexer.offset;
    const int w = gradient.width(), h = gradient.height();
    output.NewImage(x0, y0, x0 + w, y0 + h);
    if (w <= 0 || h <= 0)
        return;
    std::vector<float> window;
    GeomkitUtilities::createGaussianWindow(float(sigma), window);
    const double a = levelSigma / (levelScale * levelScale);
    const double guard = std::ldexp(1.0, -120);
    // Each band of rows blurs the three products of the structure tensor for its rows, made from the gradient rows
    // as the blur asks for them, and combines them row by row: neither the products nor their blurs are
    // stored whole.
    forkRowBands(h, [&](int begin, int end) {
        const auto blurred = [&](auto product) {
            return GeomkitUtilitiesImpl::ConvolvedRows(window, w, h, [&gradient, w, product](int j, float* line) {
                const GvVec2* g = gradient.row(j);
                for (int i = 0; i < w; ++i)
                    line[i] = product(g[i]);
                return static_cast<const float*>(line);
            });
        };
        GeomkitUtilitiesImpl::ConvolvedRows xx = blurred([](GvVec2 g) { return g.x * g.x; });
        GeomkitUtilitiesImpl::ConvolvedRows yy = blurred([](GvVec2 g) { return g.y * g.y; });
        GeomkitUtilitiesImpl::ConvolvedRows xy = blurred([](GvVec2 g) { return g.x * g.y; });
        const std::size_t n = static_cast<std::size_t>(w);
        std::vector<float> p(n), q(n), r(n);
        for (int j = begin; j < end; ++j) {
            xx.row(j, p.data());
            yy.row(j, q.data());
            xy.row(j, r.data());
            Zelkor::ZkPixF* c = output.row(j);
            for (int i = 0; i < w; ++i) {
                const std::size_t k = static_cast<std::size_t>(i);
                const double sxx = a * p[k], syy = a * q[k], sxy = a * r[k];
                c[i].c[0] = float((sxx * syy - sxy * sxy) * 1000.0 / (sxx + syy + guard));
            }
        }
    });
}

} // namespace Zelkor::Geomkit
