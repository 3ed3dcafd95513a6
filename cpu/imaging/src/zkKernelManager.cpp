#include "imaging/zkKernelManager.h"

#include <algorithm>
#include <new>

float ZkKernelFunctionSinc::ValueAtX(float x, float a) const
{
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
    const float f = position - std::floor(position);
    const int c = ZkTapRadius(size);
    kernel.size = size;
    kernel.taps.resize(tapCount(size));
    float sum = 0.0f;
    for (int k = 0; k <= 2 * c; ++k) {
        kernel.taps[std::size_t(k)] = _function->ValueAtX(float(k - c) - f, size);
        sum += kernel.taps[std::size_t(k)];
    }
    for (float& tap : kernel.taps)
        tap /= sum;
}

void ZkKernelManager::interpolated(float position, const std::vector<ZkKernel1D>& phases, ZkKernel1D& kernel)
{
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

void ZkKernelManager::UseInterpolatedKernel(int n)
{
    _mode = kInterpolated;
    resize(_xKernels, _nx);
    resize(_yKernels, _ny);
    if (!_function || n < 1)
        return;
    if (_nx != _precalcNx || _ny != _precalcNy) {
        _phaseSets.clear();
        _precalcNx = _nx;
        _precalcNy = _ny;
    }
    _precalcNum = n;
    if (_phaseSets.count(n))
        return;
    PhaseSet set;
    set.x.resize(std::size_t(n) + 1);
    set.y.resize(std::size_t(n) + 1);
    const float step = 1.0f / float(n);
    float offset = 0.0f;
    for (int k = 0; k <= n; ++k) {
        const float phase = k == n ? 0.99999f : offset - std::floor(offset);
        direct(phase, _nx, set.x[std::size_t(k)]);
        direct(phase, _ny, set.y[std::size_t(k)]);
        offset += step;
    }
    _phaseSets.emplace(n, std::move(set));
    ++_built;
}

void ZkKernelManager::GetKernel(float x, float y, int thread)
{
    ZkKernel1D& kx = _xKernels[std::size_t(thread)];
    ZkKernel1D& ky = _yKernels[std::size_t(thread)];
    if (_mode == kInterpolated && _precalcNum > 0 && _phaseSets.count(_precalcNum)) {
        const PhaseSet& set = _phaseSets.at(_precalcNum);
        interpolated(x, set.x, kx);
        interpolated(y, set.y, ky);
        return;
    }
    if (!_function)
        return;
    direct(x, _nx, kx);
    direct(y, _ny, ky);
}
