// The guided filter's kernels: the fused steps of the one-guide fit and the per-pixel 3x3 solve of the
// colour-guided filter.

#include "krpGuidedFilterKernels.h"

#include <limits>
#include <mutex>

namespace KRP::Kernels {
ProgramSource const krpGuidedFilterProducts_rpp{ProgramSource::HashOfName("krpGuidedFilterProducts")};
ProgramSource const krpGuidedFilterCoefficients_rpp{ProgramSource::HashOfName("krpGuidedFilterCoefficients")};
ProgramSource const krpGuidedFilterCombine_rpp{ProgramSource::HashOfName("krpGuidedFilterCombine")};
ProgramSource const krpGuidedFilterCovariance_rpp{ProgramSource::HashOfName("krpGuidedFilterCovariance")};
} // namespace KRP::Kernels

namespace KRP::GuidedFilter::Detail {

namespace {

using namespace KRP::Matching::Detail;

constexpr char const* kName = "krpGuidedFilterCovariance";
constexpr std::size_t kImages = 12;
constexpr std::size_t kFirstOutput = 9;

// The steps of the one-guide fit at one pixel, shared by the row and the pixel loops.
inline void Products(float p, float I, float& pI, float& II)
{
    pI = p * I;
    II = I * I;
}

inline void Coefficients(float meanP, float meanI, float boxPI, float boxII, float epsilon, float& a, float& b)
{
    float const cov = boxPI - meanP * meanI;
    float const centred = boxII - meanI * meanI;
    float const raised = centred < 0.0f ? 0.0f : centred;
    float const var = raised > std::numeric_limits<float>::max() ? std::numeric_limits<float>::max() : raised;
    float const divisor = var + epsilon;
    float const slope = KRP::Common::Detail::KeepIf(divisor != 0.0f, cov / divisor);
    a = slope;
    b = meanP - slope * meanI;
}

inline float Combine(float a, float I, float b)
{
    return b + a * I;
}

// Runs rows(pointers, count) over each row of band that all N one-channel images hold when the fast path is
// in use and every image's rows are contiguous (loops the compiler vectorises), else pixel(samples) through
// PixelLoop; both apply the same per-pixel functions.
template <std::size_t N, class Rows, class Pixel>
void FusedLoop(KRP::Kernel::Launch const& launch, Box band, std::size_t firstOutput, Rows const& rows,
               Pixel const& pixel)
{
    auto const views = BoundViews<N>(launch);
    bool contiguous = true;
    Box common = band;
    for (KernelImage const& view : views) {
        common = view.origin ? common.intersect(view.bounds) : Box{};
        contiguous = contiguous && view.rowsContiguous();
    }
    if (KernelPathInUse() != KernelPath::Fast || !contiguous) {
        PixelLoop(views, firstOutput, band, 1, pixel, KernelPathInUse());
        return;
    }
    if (common.isEmpty()) {
        return;
    }
    std::array<float*, N> row{};
    for (int y = common.y; y < common.t; ++y) {
        for (std::size_t k = 0; k < N; ++k) {
            row[k] = views[k].row(common.x, y, 0);
        }
        rows(row, common.width());
    }
}

void ProductsBand(KRP::Kernel::Launch const& launch, Box const& band, void*)
{
    FusedLoop<4>(
        launch, band, 2,
        [](std::array<float*, 4> const& r, int count) {
            for (int i = 0; i < count; ++i) {
                Products(r[0][i], r[1][i], r[2][i], r[3][i]);
            }
        },
        [](PixelSamples<4>& v) { Products(v[0][0], v[1][0], v[2][0], v[3][0]); });
}

void CoefficientsBand(KRP::Kernel::Launch const& launch, Box const& band, void*)
{
    float const epsilon = launch.param<float>(0);
    FusedLoop<6>(
        launch, band, 4,
        [epsilon](std::array<float*, 6> const& r, int count) {
            // a and b replace box(p I) and box(I I) in place: each pixel is read before it is written.
#pragma GCC ivdep
            for (int i = 0; i < count; ++i) {
                float a, b;
                Coefficients(r[0][i], r[1][i], r[2][i], r[3][i], epsilon, a, b);
                r[4][i] = a;
                r[5][i] = b;
            }
        },
        [epsilon](PixelSamples<6>& v) { Coefficients(v[0][0], v[1][0], v[2][0], v[3][0], epsilon, v[4][0], v[5][0]); });
}

void CombineBand(KRP::Kernel::Launch const& launch, Box const& band, void*)
{
    FusedLoop<4>(
        launch, band, 3,
        [](std::array<float*, 4> const& r, int count) {
            for (int i = 0; i < count; ++i) {
                r[3][i] = Combine(r[0][i], r[1][i], r[2][i]);
            }
        },
        [](PixelSamples<4>& v) { v[3][0] = Combine(v[0][0], v[1][0], v[2][0]); });
}

void CovarianceBand(KRP::Kernel::Launch const& launch, Box const& band, void*)
{
    auto const views = BoundViews<kImages>(launch);
    float const epsilon = launch.param<float>(0);
    PixelLoop(views, kFirstOutput, band, 1, [epsilon](PixelSamples<kImages>& v) {
        float const s[6] = {v[0][0], v[1][0], v[2][0], v[3][0], v[4][0], v[5][0]};
        float const cov[3] = {v[6][0], v[7][0], v[8][0]};
        float a[3];
        SolveCovariance(s, cov, epsilon, a);
        v[9][0] = a[0];
        v[10][0] = a[1];
        v[11][0] = a[2];
    }, KernelPathInUse());
}

} // namespace

void SolveCovariance(float const s[6], float const cov[3], float epsilon, float a[3])
{
    double const m00 = static_cast<double>(s[0]) + epsilon, m01 = s[1], m02 = s[2];
    double const m11 = static_cast<double>(s[3]) + epsilon, m12 = s[4];
    double const m22 = static_cast<double>(s[5]) + epsilon;
    double const c00 = m11 * m22 - m12 * m12;
    double const c01 = m02 * m12 - m01 * m22;
    double const c02 = m01 * m12 - m02 * m11;
    double const c11 = m00 * m22 - m02 * m02;
    double const c12 = m01 * m02 - m00 * m12;
    double const c22 = m00 * m11 - m01 * m01;
    double const det = m00 * c00 + m01 * c01 + m02 * c02;
    double const x = cov[0], y = cov[1], z = cov[2];
    double const solution[3] = {(c00 * x + c01 * y + c02 * z) / det, (c01 * x + c11 * y + c12 * z) / det,
                                (c02 * x + c12 * y + c22 * z) / det};
    bool numbers = det != 0.0;
    for (double value : solution) {
        numbers = numbers && std::isfinite(static_cast<float>(value));
    }
    for (int k = 0; k < 3; ++k) {
        a[k] = numbers ? static_cast<float>(solution[k]) : 0.0f;
    }
}

void RegisterGuidedFilterKernels()
{
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterKernel(Kernels::krpGuidedFilterProducts_rpp, MakeDefinition("krpGuidedFilterProducts", &ProductsBand),
                       {FormatSet(4, Channels(1))});
        RegisterKernel(Kernels::krpGuidedFilterCoefficients_rpp,
                       MakeDefinition("krpGuidedFilterCoefficients", &CoefficientsBand,
                                      {InputParam("krpGuidedFilterCoefficients", "epsilon", CodeGen::kParamFloat)}),
                       {FormatSet(6, Channels(1))});
        RegisterKernel(Kernels::krpGuidedFilterCombine_rpp, MakeDefinition("krpGuidedFilterCombine", &CombineBand),
                       {FormatSet(4, Channels(1))});
        RegisterKernel(Kernels::krpGuidedFilterCovariance_rpp,
                       MakeDefinition(kName, &CovarianceBand, {InputParam(kName, "epsilon", CodeGen::kParamFloat)}),
                       {FormatSet(kImages, Channels(1))});
    });
}

} // namespace KRP::GuidedFilter::Detail
