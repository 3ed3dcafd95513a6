#include "geometry/zkGaussianFilter.h"

#include "geometry/zkShares.h"
#include "geometry/zkWeightedRowSums.h"

#include <cmath>

namespace Zelkor::Geomkit::GeomkitUtilities {

namespace {

// A window of radius max(1, ceil(reach x sigma)) holding weight(i - r) at index i.
template <class Weight> void fillWindow(float sigma, float reach, std::vector<float>& window, Weight weight)
{
    int r = int(std::ceil(reach * sigma));
    if (r <= 0)
        r = 1;
    window.resize(std::size_t(2 * r + 1));
    for (int i = 0; i < 2 * r + 1; ++i)
        window[std::size_t(i)] = weight(i - r);
}

} // namespace

void createGaussianWindow(float sigma, std::vector<float>& window)
{
    const double twoSigma2 = 2.0 * double(sigma) * double(sigma);
    fillWindow(sigma, 2.0f, window, [&](int d) { return float(std::exp(-double(d * d) / twoSigma2)); });
    float sum = 0.0f;
    for (float w : window)
        sum += w;
    for (float& w : window)
        w /= sum;
}

void createFirstDerivativeGaussianWindow(float sigma, std::vector<float>& window)
{
    const double twoSigma2 = 2.0 * double(sigma) * double(sigma);
    fillWindow(sigma, 3.0f, window, [&](int d) {
        return (float(-d) / (sigma * sigma)) * float(std::exp(-double(d * d) / twoSigma2));
    });
}

void blurTextureGaussian(const ZkTextureF* source, ZkTextureF* destination, double sigma)
{
    GeomkitUtilitiesImpl::GaussianBlur blur(sigma);
    blur.process(*source, *destination);
}

} // namespace Zelkor::Geomkit::GeomkitUtilities

namespace Zelkor::Geomkit::GeomkitUtilitiesImpl {

namespace {

// Row y of texture's image rectangle [x0, x0 + n): the texture's own row where it holds the whole
// rectangle, else line filled through the edge methods.
const float* rowOf(const ZkTextureF& texture, int x0, int y, int n, float* line)
{
    static_assert(sizeof(Zelkor::ZkPixF) == sizeof(float), "a row of single-channel texels is a row of floats");
    const int i0 = x0 - texture.xIndexer.offset;
    const int j = y - texture.yIndexer.offset;
    if (texture.data() && i0 >= 0 && i0 + n <= texture.width() && j >= 0 && j < texture.height())
        return &(texture.row(j) + i0)->c[0];
    for (int i = 0; i < n; ++i)
        line[i] = texture.GetPixel(x0 + i, y).c[0];
    return line;
}

// The weight of tap t (0 .. taps - 1) for output position p of a line of n, taps centred on p: the
// kernel's own weight when every tap lies inside, else renormalised over the taps inside (0 outside).
struct CutKernel {
    const std::vector<float>& kernel;
    int half;
    int n;

    bool whole(int p) const { return p - half >= 0 && p + half < n; }
    // The weights for position p into weights (kernel-sized).
    void weights(int p, float* weights) const
    {
        const int taps = int(kernel.size());
        float sum = 0.0f;
        for (int t = 0; t < taps; ++t)
            if (const int q = p - half + t; q >= 0 && q < n)
                sum += kernel[std::size_t(t)];
        for (int t = 0; t < taps; ++t) {
            const int q = p - half + t;
            weights[t] = q >= 0 && q < n ? kernel[std::size_t(t)] / sum : 0.0f;
        }
    }
};

} // namespace

void ApplyKernel::process(const ZkTextureF& input, ZkTextureF& output)
{
    const int x0 = output.xIndexer.offset, y0 = output.yIndexer.offset, w = output.width();
    processRows([&](int j, float* line) { return rowOf(input, x0, y0 + j, w, line); }, output);
}

void ApplyKernel::processRows(const RowSource& source, ZkTextureF& output)
{
    if (!_kernel || _kernel->empty() || !output.data())
        return;
    const std::vector<float>& kernel = *_kernel;
    const int taps = int(kernel.size());
    const int half = (taps - 1) / 2;
    const int x0 = output.xIndexer.offset, y0 = output.yIndexer.offset;
    const int w = output.width(), h = output.height();

    if (!keepTemporary || !_temporary || _temporary->width() != w || _temporary->height() != h) {
        _temporary = std::make_unique<ZkTextureF>(w, h);
        _temporary->PlaceAt(x0, y0);
    }
    ZkTextureF& temporary = *_temporary;

    const CutKernel across{kernel, half, w};
    forkShares([&](int index, int workers) {
        const Share rows = shareOf(h, index, workers);
        std::vector<float> line(static_cast<std::size_t>(w)), cut(static_cast<std::size_t>(taps));
        // Columns whose taps all lie inside the row: [half, w - half).
        const int inner0 = std::min(half, w), inner1 = std::max(inner0, w - half);
        const auto edge = [&](const float* samples, float* out, int x) {
            across.weights(x, cut.data());
            float sum = 0.0f;
            for (int t = std::max(0, half - x); t < taps && x - half + t < w; ++t)
                sum += cut[std::size_t(t)] * samples[x - half + t];
            out[x] = sum;
        };
        for (int j = rows.begin; j < rows.end; ++j) {
            const float* samples = source(j, line.data());
            float* out = &temporary.row(j)->c[0];
            // Inner columns tap by tap across the row, summed in the output row (the same sums, in the same
            // order, as pixel by pixel).
            startWeightedSamples(out + inner0, samples + inner0 - half, kernel[0], inner1 - inner0);
            for (int t = 1; t < taps; ++t)
                addWeightedSamples(out + inner0, samples + inner0 + t - half, kernel[std::size_t(t)], inner1 - inner0);
            for (int x = 0; x < inner0; ++x)
                edge(samples, out, x);
            for (int x = inner1; x < w; ++x)
                edge(samples, out, x);
        }
    });

    const CutKernel down{kernel, half, h};
    forkShares([&](int index, int workers) {
        const Share rows = shareOf(h, index, workers);
        std::vector<float> cut(static_cast<std::size_t>(taps));
        for (int y = rows.begin; y < rows.end; ++y) {
            const float* weights = kernel.data();
            if (!down.whole(y)) {
                down.weights(y, cut.data());
                weights = cut.data();
            }
            float* out = &output.row(y)->c[0];
            const int t0 = std::max(0, half - y);
            startWeightedSamples(out, &temporary.row(y - half + t0)->c[0], weights[t0], w);
            for (int t = t0 + 1; t < taps && y - half + t < h; ++t)
                addWeightedSamples(out, &temporary.row(y - half + t)->c[0], weights[t], w);
        }
    });

    if (!keepTemporary)
        _temporary.reset();
}

GaussianBlur::GaussianBlur(double sigma)
{
    GeomkitUtilities::createGaussianWindow(float(sigma), _window);
    setKernel(_window);
}

} // namespace Zelkor::Geomkit::GeomkitUtilitiesImpl
