#pragma once

#include "imaging/zkTexture.h"

#include <cmath>
#include <memory>
#include <vector>

// Resampling kernels: a kernel function gives the weight of a pixel at a signed distance from a sample
// point; a manager turns the fractional part of a position into a separable pair of normalised 1-D
// kernels, by evaluating the function (direct mode) or blending two precalculated sub-pixel phases
// (interpolated mode). Each worker thread has its own kernel pair (its index is the worker's), so the
// threads of a pass never lock; phase sets are cached per phase count for the current sizes.

// The tap radius of a half-width s: ceil(s) for s > 0, else s truncated. A kernel has 2 C + 1 taps.
inline int ZkTapRadius(float s) { return s > 0.0f ? int(std::ceil(s)) : int(s); }

class ZkKernelFunctionI {
public:
    virtual ~ZkKernelFunctionI() = default;
    virtual float ValueAtX(float x, float size) const = 0;
};

// The Lanczos-windowed sinc: (sin(pi x / a) / (pi x / a)) (sin(pi x) / (pi x)) within |x| <= a.
class ZkKernelFunctionSinc : public ZkKernelFunctionI {
public:
    float ValueAtX(float x, float a) const override;
};

struct ZkKernel1D {
    float size = 0.0f;
    std::vector<float> taps;
};

// One set of sub-pixel phases for the half-widths (nx, ny): count + 1 direct kernels per axis, phase k at the
// offset k / count (the last at 0.99999), each normalised to a sum of 1, built with `function`.
struct ZkPrecalculatedKernel {
    const ZkKernelFunctionI* function = nullptr;
    std::vector<ZkKernel1D> xPhases, yPhases;
    int count = 0;
    float nx = 0.0f, ny = 0.0f;

    void deleteKernels()
    {
        xPhases.clear();
        yPhases.clear();
    }
};

// A manager's phase sets, one per phase count, all for the same half-widths. The current set's phases are
// borrowed by `xPhases` and `yPhases`; entries are held by pointer, so growing the list moves no phase.
struct ZkCachedPrecalculatedKernels {
    const ZkKernelFunctionI* function = nullptr; // the one the next set is built with
    const std::vector<ZkKernel1D>* xPhases = nullptr;
    const std::vector<ZkKernel1D>* yPhases = nullptr;
    int precalcNum = -1;
    float precalcNx = -1.0f, precalcNy = -1.0f;
    std::vector<std::unique_ptr<ZkPrecalculatedKernel>> entries;
    std::vector<int> counts; // the phase count of each entry, in the same order

    // The entry of n phases; null when none is cached.
    ZkPrecalculatedKernel* find(int n) const;
    // Makes entry's phases the current ones.
    void makeCurrent(ZkPrecalculatedKernel& entry);
    // Destroys every entry; nothing is current afterwards.
    void clear();
};

// A two-dimensional kernel: 2 C(ny) + 1 rows of 2 C(nx) + 1 weights, row after row, in a buffer its
// caller owns.
struct ZkKernel {
    float nx = 0.0f;
    float ny = 0.0f;
    float* weights = nullptr;
};

class ZkKernelManager {
public:
    enum Mode : int { kDirect = 0, kInterpolated = 1 };

    explicit ZkKernelManager(int numThreads);
    virtual ~ZkKernelManager() = default;
    ZkKernelManager(const ZkKernelManager&) = delete;
    ZkKernelManager& operator=(const ZkKernelManager&) = delete;

    void SetKernelSize(float nx, float ny);
    float GetKernelNx() const { return _nx; }
    float GetKernelNy() const { return _ny; }
    int GetMode() const { return _mode; }
    // The current phase count; -1 before any phases were built.
    int GetPrecalcNum() const { return _cache.precalcNum; }
    const ZkCachedPrecalculatedKernels& phaseCache() const { return _cache; }
    void SetKernelFunction(const ZkKernelFunctionI* function) { _function = function; }
    const ZkKernelFunctionI* GetKernelFunction() const { return _function; }
    // Switches to interpolated mode with n phases for the current sizes (built unless cached).
    void UseInterpolatedKernel(int n);
    // Fills the thread's x and y kernels for the fractional parts of x and y.
    void GetKernel(float x, float y, int thread);
    const ZkKernel1D& xKernel(int thread) const { return _xKernels[std::size_t(thread)]; }
    const ZkKernel1D& yKernel(int thread) const { return _yKernels[std::size_t(thread)]; }
    int numThreads() const { return int(_xKernels.size()); }
    // How many phase sets were built so far (each build of UseInterpolatedKernel counts one).
    int phaseSetsBuilt() const { return _built; }
    // Fills k with the outer product of the direct x kernel for x and the direct y kernel for y. Throws
    // Zelkor::Exceptions::BadValue when k's sizes are not the manager's, NullPointer without a kernel
    // function or a buffer.
    void BuildKernel(float x, float y, ZkKernel& k) const;

    // Rational helpers. Values meet on a grid of 1/10000: a highest common factor is Euclid's on the
    // magnitudes truncated to that grid.
    // The step of the grid that the fractional part of v lies on: 1 / the denominator of its continued-
    // fraction approximation within 1e-6, clamped to [0.001, 1]; 1 for a whole v.
    static double GetStepSize(double v);
    // 1 / the highest common factor of x0, y0 and the step sizes of the offsets of (x1, y1) and (x2, y2)
    // from (x0, y0); 1000 when that factor is below 0.001, 1 when above 1.
    static double CalcKernelTolerence(double x0, double y0, double x1, double y1, double x2, double y2);
    // num / den, the first continued-fraction convergent of v within tol (the last one when the expansion
    // ends first); returns den. A whole v gives v / 1; v below 1e-8 gives 1 / 99999999 and v above
    // 999999999.9 gives 99999999 / 1, both returning 1e-8.
    static double DecimalToFraction(double v, double& num, double& den, double tol);
    // The highest common factor of count values; 0.01 for none, the value itself for one.
    static double HighestCommonFactor(const double* values, int count);
    static double HighestCommonFactor(double a, double b);

private:
    void direct(float position, float size, ZkKernel1D& kernel) const;
    static void interpolated(float position, const std::vector<ZkKernel1D>& phases, ZkKernel1D& kernel);

    std::vector<ZkKernel1D> _xKernels, _yKernels;
    const ZkKernelFunctionI* _function = nullptr;
    int _mode = kDirect;
    float _nx = 0.0f, _ny = 0.0f;
    ZkCachedPrecalculatedKernels _cache;
    int _built = 0;
};

class ZkKernelManagerFiltered : public ZkKernelManager {
public:
    using ZkKernelManager::ZkKernelManager;

    // The kernel-weighted sum around (x, y) (pixel centres at integer + 0.5), reading through the
    // texture's edge methods (the default pixel outside under none). The zero pixel without a kernel
    // function or texture.
    // Kernels up to this many rows sum their rows side by side.
    static constexpr int kDirectRows = 32;

    template <class Pix, class Arith> Arith PixelFiltered(const ZkTexture<Pix, Arith>* texture, float x, float y, int thread)
    {
        if (!GetKernelFunction() || !texture)
            return Arith{};
        GetKernel(x - 0.5f, y - 0.5f, thread);
        const int x0 = int(std::floor(x - 0.5f)), y0 = int(std::floor(y - 0.5f));
        const int cx = ZkTapRadius(GetKernelNx()), cy = ZkTapRadius(GetKernelNy());
        const std::vector<float>& kx = xKernel(thread).taps;
        const std::vector<float>& ky = yKernel(thread).taps;
        // Separably: each row's taps weighed by the x kernel (in tap order), then the rows by the y kernel
        // (in row order). A row goes through the y edge method once, and its taps come straight from
        // memory when they all lie inside the texture, else each through the x edge method.
        const ZkTexIndexer& axes = *texture;
        const Arith outside = Arith(texture->defaultPixel());
        const int first = x0 - cx - axes.xIndexer.offset; // texel index of tap 0
        const int rows = 2 * cy + 1, taps = 2 * cx + 1;
        bool direct = texture->data() && first >= 0 && first + 2 * cx < axes.xIndexer.resolution && rows <= kDirectRows;
        const Pix* rowAt[kDirectRows];
        for (int j = 0; direct && j < rows; ++j) {
            int r = y0 - cy + j;
            direct = axes.yIndexer.Index(r);
            rowAt[j] = direct ? texture->row(r) + first : nullptr;
        }
        Arith sum{};
        if (direct) {
            // Every tap in memory: four rows' sums advance together, tap by tap.
            const float* weights = kx.data();
            int j = 0;
            for (; j + 4 <= rows; j += 4) {
                Arith a0{}, a1{}, a2{}, a3{};
                for (int i = 0; i < taps; ++i) {
                    a0 = a0 + Arith(rowAt[j][i]) * weights[i];
                    a1 = a1 + Arith(rowAt[j + 1][i]) * weights[i];
                    a2 = a2 + Arith(rowAt[j + 2][i]) * weights[i];
                    a3 = a3 + Arith(rowAt[j + 3][i]) * weights[i];
                }
                sum = sum + a0 * ky[std::size_t(j)];
                sum = sum + a1 * ky[std::size_t(j) + 1];
                sum = sum + a2 * ky[std::size_t(j) + 2];
                sum = sum + a3 * ky[std::size_t(j) + 3];
            }
            for (; j < rows; ++j) {
                Arith across{};
                for (int i = 0; i < taps; ++i)
                    across = across + Arith(rowAt[j][i]) * weights[i];
                sum = sum + across * ky[std::size_t(j)];
            }
            return sum;
        }
        for (int j = 0; j < rows; ++j) {
            int r = y0 - cy + j;
            const Pix* row = axes.yIndexer.Index(r) && texture->data() ? texture->row(r) : nullptr;
            Arith across{};
            for (int i = 0; i < taps; ++i) {
                int c = x0 - cx + i;
                across = across + (row && axes.xIndexer.Index(c) ? Arith(row[c]) : outside) * kx[std::size_t(i)];
            }
            sum = sum + across * ky[std::size_t(j)];
        }
        return sum;
    }
};

// A manager holding its own kernel function.
template <class F> class ZkKernelPackage : public ZkKernelManagerFiltered {
public:
    explicit ZkKernelPackage(int numThreads) : ZkKernelManagerFiltered(numThreads) { SetKernelFunction(&_function); }

private:
    F _function;
};

// Lanczos of half-width 10 on both axes (21 taps), 10 interpolated phases.
class ZkKernelPackageSinc : public ZkKernelPackage<ZkKernelFunctionSinc> {
public:
    explicit ZkKernelPackageSinc(int numThreads) : ZkKernelPackage(numThreads)
    {
        SetKernelSize(10.0f, 10.0f);
        UseInterpolatedKernel(10);
    }
};
