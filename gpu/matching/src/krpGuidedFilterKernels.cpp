// The per-pixel 3x3 solve of the colour-guided filter.

#include "krpGuidedFilterKernels.h"

#include <mutex>

namespace KRP::Kernels {
ProgramSource const krpGuidedFilterCovariance_rpp{ProgramSource::HashOfName("krpGuidedFilterCovariance")};
} // namespace KRP::Kernels

namespace KRP::GuidedFilter::Detail {

namespace {

using namespace KRP::Matching::Detail;

constexpr char const* kName = "krpGuidedFilterCovariance";
constexpr std::size_t kImages = 12;
constexpr std::size_t kFirstOutput = 9;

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
        RegisterKernel(Kernels::krpGuidedFilterCovariance_rpp,
                       MakeDefinition(kName, &CovarianceBand, {InputParam(kName, "epsilon", CodeGen::kParamFloat)}),
                       {FormatSet(kImages, Channels(1))});
    });
}

} // namespace KRP::GuidedFilter::Detail
