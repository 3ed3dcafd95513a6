#include "geometry/zkGaussianFilter.h"

#include "geometry/zkShares.h"
#include "geometry/zkWeightedRowSums.h"

#include <algorithm>
#include <cmath>
#include <vector>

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

// The two passes of a separable convolution with one kernel over rows of width w: the pass along a row and the
// sum of the along-row results down a column, both with the taps cut and renormalised at the window's edge.
class SeparablePasses {
public:
    SeparablePasses(const std::vector<float>& kernel, int w, int h)
        : _kernel(kernel), _taps(int(kernel.size())), _half((_taps - 1) / 2), _w(w), _h(h),
          _inner0(std::min(_half, w)), _inner1(std::max(_inner0, w - _half)), _cut(kernel.size()),
          _sources(kernel.size())
    {
    }

    int half() const { return _half; }
    int height() const { return _h; }

    // The pass along one row: out[x] for x in [0, w) from samples[0 .. w).
    void across(const float* samples, float* out)
    {
        // Inner columns tap by tap across the row, summed in the output row (the same sums, in the same order, as
        // pixel by pixel).
        const int n = _inner1 - _inner0;
        if (n > 0) {
            for (int t = 0; t < _taps; ++t)
                _sources[std::size_t(t)] = samples + _inner0 + t - _half;
            weightedRowSum(out + _inner0, _sources.data(), _kernel.data(), _taps, n);
        }
        const CutKernel cutAcross{_kernel, _half, _w};
        const auto edge = [&](int x) {
            cutAcross.weights(x, _cut.data());
            float sum = 0.0f;
            for (int t = std::max(0, _half - x); t < _taps && x - _half + t < _w; ++t)
                sum += _cut[std::size_t(t)] * samples[x - _half + t];
            out[x] = sum;
        };
        for (int x = 0; x < _inner0; ++x)
            edge(x);
        for (int x = _inner1; x < _w; ++x)
            edge(x);
    }

    // The pass down the columns for output row y: acrossRow(q) is the along-row result of row q.
    template <class AcrossRow> void down(int y, AcrossRow&& acrossRow, float* out)
    {
        const CutKernel cutDown{_kernel, _half, _h};
        const float* weights = _kernel.data();
        if (!cutDown.whole(y)) {
            cutDown.weights(y, _cut.data());
            weights = _cut.data();
        }
        const int t0 = std::max(0, _half - y);
        int taps = 0;
        for (int t = t0; t < _taps && (t == t0 || y - _half + t < _h); ++t)
            _sources[std::size_t(taps++)] = acrossRow(y - _half + t);
        weightedRowSum(out, _sources.data(), weights + t0, taps, _w);
    }

private:
    const std::vector<float>& _kernel;
    int _taps, _half, _w, _h;
    int _inner0, _inner1; // columns whose taps all lie inside the row: [inner0, inner1)
    std::vector<float> _cut;
    std::vector<const float*> _sources; // the rows of the taps of one sum
};

// Whether two textures' storage may overlap.
bool shareStorage(const ZkTextureF& a, const ZkTextureF& b)
{
    if (!a.data() || !b.data() || a.height() <= 0 || b.height() <= 0)
        return false;
    const auto* a0 = reinterpret_cast<const unsigned char*>(a.data());
    const auto* b0 = reinterpret_cast<const unsigned char*>(b.data());
    const auto* a1 = reinterpret_cast<const unsigned char*>(a.row(a.height() - 1) + a.width());
    const auto* b1 = reinterpret_cast<const unsigned char*>(b.row(b.height() - 1) + b.width());
    return a0 < b1 && b0 < a1;
}

} // namespace

void ApplyKernel::process(const ZkTextureF& input, ZkTextureF& output)
{
    const int x0 = output.xIndexer.offset, y0 = output.yIndexer.offset, w = output.width();
    const RowSource rows = [&](int j, float* line) { return rowOf(input, x0, y0 + j, w, line); };
    if (shareStorage(input, output))
        processRowsThroughImage(rows, output);
    else
        processRows(rows, output);
}

struct ConvolvedRows::Band {
    SeparablePasses passes;
    RowSource source;
    int taps;
    int w;
    std::vector<float> line;
    std::vector<float> ring; // the along-row result of row q in slot q mod taps
    int next = -1;           // the next row to pass along

    float* slot(int q) { return ring.data() + std::size_t(q % taps) * std::size_t(w); }
};

ConvolvedRows::ConvolvedRows(const std::vector<float>& kernel, int width, int height, RowSource source)
    : _band(std::make_unique<Band>(Band{SeparablePasses(kernel, width, height), std::move(source), int(kernel.size()),
                                        width, std::vector<float>(std::size_t(std::max(width, 0))),
                                        std::vector<float>(kernel.size() * std::size_t(std::max(width, 0)))}))
{
}

ConvolvedRows::~ConvolvedRows() = default;

void ConvolvedRows::row(int y, float* out)
{
    Band& band = *_band;
    const int half = band.passes.half();
    band.next = std::max(band.next, y - half);
    band.next = std::max(band.next, 0);
    for (const int last = std::min(band.passes.height() - 1, y + half); band.next <= last; ++band.next)
        band.passes.across(band.source(band.next, band.line.data()), band.slot(band.next));
    band.passes.down(y, [&](int q) { return band.slot(q); }, out);
}

void ApplyKernel::processRows(const RowSource& source, ZkTextureF& output)
{
    if (!_kernel || _kernel->empty() || !output.data())
        return;
    const int w = output.width(), h = output.height();
    forkRowBands(h, [&](int begin, int end) {
        ConvolvedRows convolved(*_kernel, w, h, source);
        for (int y = begin; y < end; ++y)
            convolved.row(y, &output.row(y)->c[0]);
    });
}

void ApplyKernel::processRowsThroughImage(const RowSource& source, ZkTextureF& output)
{
    if (!_kernel || _kernel->empty() || !output.data())
        return;
    const std::vector<float>& kernel = *_kernel;
    const int w = output.width(), h = output.height();
    ZkTextureF temporary(w, h);
    forkShares([&](int index, int workers) {
        const Share rows = shareOf(h, index, workers);
        SeparablePasses passes(kernel, w, h);
        std::vector<float> line(static_cast<std::size_t>(w));
        for (int j = rows.begin; j < rows.end; ++j)
            passes.across(source(j, line.data()), &temporary.row(j)->c[0]);
    });
    forkShares([&](int index, int workers) {
        const Share rows = shareOf(h, index, workers);
        SeparablePasses passes(kernel, w, h);
        for (int y = rows.begin; y < rows.end; ++y)
            passes.down(y, [&](int q) { return &temporary.row(q)->c[0]; }, &output.row(y)->c[0]);
    });
}

GaussianBlur::GaussianBlur(double sigma)
{
    GeomkitUtilities::createGaussianWindow(float(sigma), _window);
    setKernel(_window);
}

} // namespace Zelkor::Geomkit::GeomkitUtilitiesImpl
