/*
 * Computes normalised filter weights for fractional positions, as one row of x taps and one of y
 * taps per thread. GetKernel evaluates the kernel function directly or blends tables that
 * UseInterpolatedKernel prepared; BuildKernel multiplies the two rows into a full two-dimensional
 * kernel. SetKernelSize should precede UseInterpolatedKernel, since tables serve only the sizes
 * they were built for. The static helpers reduce positions and steps to a common fraction, from
 * which CalcKernelTolerence derives a subdivision count.
 */
#include "imaging/zkKernelManager.h"

#include <base/zkException.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <new>

float ZkKernelFunctionSinc::ValueAtX(float x, float a) const
{
    // At x = 0 the formula would be 0/0, whose limit is 1; a = 0 would divide by zero in the
    // window term.
    if (a == 0.0f || x == 0.0f)
        return 1.0f;
    if (std::fabs(x) > a)
        return 0.0f;
    constexpr float kPi = 3.1415927f;
    const float u = x * kPi;
    const float t = u / a;
    return (std::sin(t) / t) * (std::sin(u) / u);
}

namespace {

std::size_t tapCount(float size)
{
    const int c = ZkTapRadius(size);
    // The bound keeps 2 * c + 1 within int, and a negative radius is refused before it could
    // become a huge size.
    if (c < 0 || c >= (1 << 29))
        throw std::bad_alloc();
    return std::size_t(2 * c + 1);
}

void resize(std::vector<ZkKernel1D>& kernels, float size)
{
    for (ZkKernel1D& k : kernels) {
        k.size = size;
        k.taps.assign(tapCount(size), 0.0f);
    }
}

} // namespace

ZkKernelManager::ZkKernelManager(int numThreads)
    : _xKernels(std::size_t(std::max(1, numThreads))), _yKernels(std::size_t(std::max(1, numThreads)))
{
    resize(_xKernels, 0.0f);
    resize(_yKernels, 0.0f);
}

void ZkKernelManager::SetKernelSize(float nx, float ny)
{
    _nx = nx;
    _ny = ny;
    resize(_xKernels, nx);
    resize(_yKernels, ny);
}

void ZkKernelManager::direct(float position, float size, ZkKernel1D& kernel) const
{
    // Only the fraction matters, and tap k stands for the texel k - c away from the floor.
    // Position 5.25 with radius 1 evaluates the function at -1.25, -0.25 and 0.75.
    const float f = position - std::floor(position);
    const int c = ZkTapRadius(size);
    kernel.size = size;
    kernel.taps.resize(tapCount(size));
    float sum = 0.0f;
    for (int k = 0; k <= 2 * c; ++k) {
        kernel.taps[std::size_t(k)] = _function->ValueAtX(float(k - c) - f, size);
        sum += kernel.taps[std::size_t(k)];
    }
    // Dividing by the sum makes the weights add up to 1, so filtering keeps the level of a
    // constant area.
    for (float& tap : kernel.taps)
        tap /= sum;
}

void ZkKernelManager::interpolated(float position, const std::vector<ZkKernel1D>& phases, ZkKernel1D& kernel)
{
    // There are n + 1 phases for n intervals. With n = 4 and fraction 0.3, q is 1.2, so the result
    // is 80% of phase 1 and 20% of phase 2. The clamp keeps k + 1 a valid index even if q rounds
    // up to n.
    const int n = int(phases.size()) - 1;
    const float f = position - std::floor(position);
    const float q = f * float(n);
    const int k = std::clamp(int(std::floor(q)), 0, n - 1);
    const float t = q - float(k);
    const std::vector<float>& a = phases[std::size_t(k)].taps;
    const std::vector<float>& b = phases[std::size_t(k + 1)].taps;
    for (std::size_t i = 0; i < kernel.taps.size(); ++i)
        kernel.taps[i] = a[i] * (1.0f - t) + b[i] * t;
}

ZkPrecalculatedKernel* ZkCachedPrecalculatedKernels::find(int n) const
{
    // counts and entries run in parallel: the same index must refer to the same table in both.
    for (std::size_t i = 0; i < counts.size(); ++i)
        if (counts[i] == n)
            return entries[i].get();
    return nullptr;
}

void ZkCachedPrecalculatedKernels::makeCurrent(ZkPrecalculatedKernel& entry)
{
    // These point into the entry, which sits behind its own heap pointer, so growing the entries
    // vector does not invalidate them. clear() has to null them.
    xPhases = &entry.xPhases;
    yPhases = &entry.yPhases;
}

void ZkCachedPrecalculatedKernels::clear()
{
    entries.clear();
    counts.clear();
    xPhases = yPhases = nullptr;
}

void ZkKernelManager::UseInterpolatedKernel(int n)
{
    _mode = kInterpolated;
    _cache.function = _function;
    resize(_xKernels, _nx);
    resize(_yKernels, _ny);
    if (!_function || n < 1)
        return;
    const bool sameSizes = _nx == _cache.precalcNx && _ny == _cache.precalcNy;
    if (sameSizes && n == _cache.precalcNum)
        return;
    // At unchanged sizes, tables for other counts stay cached and can be made current again. A
    // size change discards them all, because find() compares only the count.
    if (sameSizes) {
        _cache.precalcNum = n;
        if (ZkPrecalculatedKernel* cached = _cache.find(n)) {
            cached->function = _cache.function;
            _cache.makeCurrent(*cached);
            return;
        }
    } else {
        _cache.clear();
        _cache.precalcNum = n;
        _cache.precalcNx = _nx;
        _cache.precalcNy = _ny;
    }
    auto entry = std::make_unique<ZkPrecalculatedKernel>();
    entry->function = _cache.function;
    entry->count = n;
    entry->nx = _nx;
    entry->ny = _ny;
    entry->xPhases.resize(std::size_t(n) + 1);
    entry->yPhases.resize(std::size_t(n) + 1);
    const float step = 1.0f / float(n);
    float offset = 0.0f;
    for (int k = 0; k <= n; ++k) {
        // The last phase stops just short of 1 because direct() keeps only the fraction: 1.0 would
        // become phase 0 and lose the shift of one texel.
        const float phase = k == n ? 0.99999f : offset - std::floor(offset);
        direct(phase, _nx, entry->xPhases[std::size_t(k)]);
        direct(phase, _ny, entry->yPhases[std::size_t(k)]);
        offset += step;
    }
    _cache.entries.push_back(std::move(entry));
    _cache.counts.push_back(n);
    _cache.makeCurrent(*_cache.entries.back());
    ++_built;
}

void ZkKernelManager::GetKernel(float x, float y, int thread)
{
    // Each thread writes only its own pair of kernels, so thread must be unique among concurrent
    // callers and below the count given to the constructor.
    ZkKernel1D& kx = _xKernels[std::size_t(thread)];
    ZkKernel1D& ky = _yKernels[std::size_t(thread)];
    // The current phases serve only the sizes they were built for: after a size change without a new
    // UseInterpolatedKernel the kernels are computed directly (their tap counts differ).
    if (_mode == kInterpolated && _cache.xPhases && _nx == _cache.precalcNx && _ny == _cache.precalcNy) {
        interpolated(x, *_cache.xPhases, kx);
        interpolated(y, *_cache.yPhases, ky);
        return;
    }
    if (!_function)
        return;
    direct(x, _nx, kx);
    direct(y, _ny, ky);
}

void ZkKernelManager::BuildKernel(float x, float y, ZkKernel& k) const
{
    // The caller's weight array is taken to match its stated sizes, so a mismatch is refused
    // before anything is written.
    if (k.nx != _nx || k.ny != _ny)
        throw Zelkor::Exceptions::BadValue("ZkKernelManager::BuildKernel()", "Image/src/zkKernelManager", __LINE__,
                                           "Kernel size");
    if (!_function || !k.weights)
        throw Zelkor::Exceptions::NullPointer("ZkKernelManager::BuildKernel()", "Image/src/zkKernelManager",
                                              __LINE__, !_function ? "Kernel function" : "Kernel weights");
    ZkKernel1D kx, ky;
    direct(x, _nx, kx);
    direct(y, _ny, ky);
    float* weight = k.weights;
    // Rows run along y, with x varying fastest. Both factors sum to 1, so the products do as well,
    // up to rounding.
    for (const float wy : ky.taps)
        for (const float wx : kx.taps)
            *weight++ = wy * wx;
}

namespace {

constexpr double kGrid = 10000.0;

// |v| on the grid; NaN counts as 0 and magnitudes beyond 2^62 / grid as that bound.
std::uint64_t onGrid(double v)
{
    const double scaled = std::fabs(v) * kGrid;
    constexpr double kLimit = 4611686018427387904.0; // 2^62
    return std::isnan(scaled) ? 0 : std::uint64_t(std::min(scaled, kLimit));
}

} // namespace

double ZkKernelManager::HighestCommonFactor(double a, double b)
{
    // Working in steps of 1/10000 allows an integer gcd: 0.5 and 0.75 become 5000 and 7500, whose
    // gcd 2500 gives 0.25. A zero leaves the other value unchanged.
    return double(std::gcd(onGrid(a), onGrid(b))) / kGrid;
}

double ZkKernelManager::HighestCommonFactor(const double* values, int count)
{
    if (!values || count < 1)
        return double(0.01f);
    // A single value comes back as it is, with its sign and without rounding to the grid.
    if (count == 1)
        return values[0];
    std::uint64_t factor = onGrid(values[0]);
    for (int i = 1; i < count; ++i)
        factor = std::gcd(factor, onGrid(values[i]));
    return double(factor) / kGrid;
}

double ZkKernelManager::DecimalToFraction(double v, double& num, double& den, double tol)
{
    if (v == std::floor(v) && std::isfinite(v)) {
        num = v;
        den = 1.0;
        return den;
    }
    // Written as a negated comparison so that NaN lands here too, along with negative
    // non-integers. In this branch and the next the return value is 1e-8 and not the denominator.
    if (!(v >= 1e-8)) {
        num = 1.0;
        den = 99999999.0;
        return 1e-8;
    }
    if (v > 999999999.9) {
        num = 99999999.0;
        den = 1.0;
        return 1e-8;
    }
    // Convergents h / k of the continued fraction [a0; a1, a2, ...] of v.
    double h = 1.0, hBefore = 0.0, k = 0.0, kBefore = 1.0;
    double rest = v;
    // For 0.375 the terms 0, 2, 1, 2 give 0/1, 1/2, 1/3 and 3/8. The loop stops within tol, on an
    // exact fraction, before that could cause a division by zero, or after 64 terms.
    for (int term = 0; term < 64; ++term) {
        const double a = std::floor(rest);
        const double hNext = a * h + hBefore, kNext = a * k + kBefore;
        hBefore = h;
        kBefore = k;
        h = hNext;
        k = kNext;
        const double fraction = rest - a;
        if (std::fabs(v - h / k) <= tol || fraction == 0.0)
            break;
        rest = 1.0 / fraction;
    }
    num = std::floor(h);
    den = std::floor(k);
    return den;
}

double ZkKernelManager::GetStepSize(double v)
{
    // The floor makes the fraction non-negative: -0.25 becomes 0.75, which is 3/4, so the step is
    // 1/4. Whole numbers and NaN give 1.
    const double f = v - std::floor(v);
    if (!(std::fabs(f) >= 1e-6))
        return 1.0;
    double num = 0.0, den = 1.0;
    DecimalToFraction(f, num, den, 1e-6);
    return std::clamp(1.0 / den, 0.001, 1.0);
}

double ZkKernelManager::CalcKernelTolerence(double x0, double y0, double x1, double y1, double x2, double y2)
{
    // The start position and the steps to the two other points together determine which fractions
    // occur. Starting at 0 with one step of 0.5 and the rest whole, the common factor is 0.5 and
    // the result 2.
    const double values[] = {x0, y0, GetStepSize(x1 - x0), GetStepSize(y1 - y0), GetStepSize(x2 - x0), GetStepSize(y2 - y0)};
    const double h = std::fabs(HighestCommonFactor(values, 6));
    // Caps the count at 1000 when the values share no useful factor: a step of 1/3 becomes 3333 on
    // the grid, which has only 1 in common with 10000.
    if (h < 0.001)
        return 1000.0;
    return h > 1.0 ? 1.0 : 1.0 / h;
}
