// Blurs: two-pass launches of the blur kernels, and the Gaussian filter maker.

#include "imageops/krpBlur.h"

#include "imageops/krpArithmetic.h"

#include "krpBlurKernels.h"
#include "krpKernelSources.h"
#include "krpLaunch.h"

#include <array>
#include <cmath>
#include <cstdlib>

namespace KRP::Common {

using namespace Detail;
using KRP::Image::Image;

namespace {

// Above this radius the box blur slides a running sum along each row and column.
constexpr int kLargestNaiveBoxRadius = 15;

// Up to this radius the Gaussian without a scratch image runs as one launch whose bands blur along x into a
// buffer that stays in cache and then along y from it: the same values as the two passes, without writing a
// scratch image and reading it back. Each band of rows also blurs along x the radius's rows beyond its ends,
// so the gain shrinks as the radius grows: measured (imageops_bench) about twice as fast at radii 2 and 4,
// slower from radius 6.
constexpr int kLargestSinglePassGaussianRadius = 4;

void RequireFiniteSigma(float sigma)
{
    Require(std::isfinite(sigma), "the blur's sigma is finite");
}

int CheckedRadius(int radius)
{
    Require(radius >= -kMaxBlurRadius && radius <= kMaxBlurRadius, "the blur radius is at most kMaxBlurRadius");
    return std::abs(radius);
}

void RequireSeparateScratch(Image const& source, Image const& scratch, Image const& destination)
{
    Require(!scratch.sharesPixelsWith(source) && !scratch.sharesPixelsWith(destination),
            "the blur's scratch image shares no pixels with its source or destination");
}

// The two passes of a Gaussian kernel: the first pass's images along x with (true, |sigma|, |radius|), then the
// second pass's images along y with (false, |sigma|, |radius|), on one kernel and launch context.
void GaussianPasses(Compute::ProgramSource const& program, char const* name, ImageList const& first,
                    ImageList const& second, float sigma, int radius)
{
    RequireFiniteSigma(sigma);
    int const r = CheckedRadius(radius);
    float const s = std::fabs(sigma);
    KernelLaunch launch(program, name, first, kFilterFlags);
    launch.set("horizontal", true);
    launch.set("sigma", s);
    launch.set("radius", r);
    launch.run();
    launch.bind(second);
    launch.set("horizontal", false);
    launch.set("sigma", s);
    launch.set("radius", r);
    launch.run();
}

} // namespace

int GaussianRadiusFromSigma(float sigma)
{
    RequireFiniteSigma(sigma);
    float const radius = 3.0f * std::fabs(sigma) + 0.5f;
    Require(radius < static_cast<float>(kMaxBlurRadius) + 1.0f, "the blur radius is at most kMaxBlurRadius");
    return static_cast<int>(radius);
}

void MakeGaussianKernel(Image const& image, float sigma)
{
    RequireFiniteSigma(sigma);
    float sum = 0.0f;
    {
        KernelLaunch launch(Kernels::krpMakeGaussianKernel_rpp, "krpMakeGaussianKernel", {&image}, kPlainFlags);
        launch.set("sigma", sigma);
        launch.run();
        sum = launch.readUntyped("sum")[0];
    }
    if (sum > 0.0f) {
        ConstMultiply(image, image, 1.0f / sum);
    }
}

void GaussianBlur3x3(Image const& source, Image const& scratch, Image const& destination)
{
    RequireSeparateScratch(source, scratch, destination);
    KernelLaunch launch(Kernels::krpGaussianBlurKernel3_rpp, "krpGaussianBlurKernel3", {&source, &scratch},
                        kFilterFlags);
    launch.set("horizontal", true);
    launch.run();
    launch.bind({&scratch, &destination});
    launch.set("horizontal", false);
    launch.run();
}

void GaussianBlur3x3(Image const& source, Image const& destination)
{
    Image const scratch = MakeImageLike(source);
    GaussianBlur3x3(source, scratch, destination);
}

void GaussianBlur(Image const& source, Image const& scratch, Image const& destination, float sigma, int radius)
{
    RequireSeparateScratch(source, scratch, destination);
    GaussianPasses(Kernels::krpGaussianBlurKernel_rpp, "krpGaussianBlurKernel", {&source, &scratch},
                   {&scratch, &destination}, sigma, radius);
}

void GaussianBlur(Image const& source, Image const& scratch, Image const& destination, float sigma)
{
    GaussianBlur(source, scratch, destination, sigma, GaussianRadiusFromSigma(sigma));
}

void GaussianBlur(Image const& source, Image const& destination, float sigma, int radius)
{
    RequireFiniteSigma(sigma);
    int const r = CheckedRadius(radius);
    if (r > kLargestSinglePassGaussianRadius || destination.sharesPixelsWith(source)) {
        Image const scratch = MakeImageLike(source);
        GaussianBlur(source, scratch, destination, sigma, radius);
        return;
    }
    Box const b = destination.bounds();
    KernelLaunch launch(Kernels::krpGaussianBlurSinglePassKernel_rpp, "krpGaussianBlurSinglePassKernel",
                        {&source, &destination}, kFilterFlags);
    launch.set("sigma", std::fabs(sigma));
    launch.set("radius", r);
    launch.set("extent", Detail::Int2{b.width(), b.height()});
    if (!b.isEmpty()) {
        launch.run({b.x, b.y, b.x + 1, b.y + BlurRowBandsOf(b.height(), r).count});
    }
}

void GaussianBlur(Image const& source, Image const& destination, float sigma)
{
    GaussianBlur(source, destination, sigma, GaussianRadiusFromSigma(sigma));
}

void MaskedGaussianBlur(Image const& source, Image const& scratch, Image const& destination, Image const& mask,
                        float sigma, int radius)
{
    RequireSeparateScratch(source, scratch, destination);
    Require(!mask.sharesPixelsWith(scratch) && !mask.sharesPixelsWith(destination),
            "the masked blur's mask shares no pixels with its scratch image or destination");
    GaussianPasses(Kernels::krpMaskedGaussianBlurKernel_rpp, "krpMaskedGaussianBlurKernel", {&source, &mask, &scratch},
                   {&scratch, &mask, &destination}, sigma, radius);
}

void MaskedGaussianBlur(Image const& source, Image const& scratch, Image const& destination, Image const& mask,
                        float sigma)
{
    MaskedGaussianBlur(source, scratch, destination, mask, sigma, GaussianRadiusFromSigma(sigma));
}

void GaussianBlurManagedBoundaries(Image const& source, Image const& scratch, Image const& destination, float sigma,
                                   int radius)
{
    RequireFiniteSigma(sigma);
    int const r = CheckedRadius(radius);
    GaussianRadiusFromSigma(sigma); // the border kernel's own radius must be usable too
    RequireSeparateScratch(source, scratch, destination);
    float const s = std::fabs(sigma);
    Box const b = destination.bounds();

    KernelLaunch interior(Kernels::krpGaussianBlurKernel_rpp, "krpGaussianBlurKernel", {&source, &scratch},
                          kFilterFlags);
    KernelLaunch border(Kernels::krpGaussianBlurManagedBoundariesKernel_rpp, "krpGaussianBlurManagedBoundariesKernel",
                        {&source, &scratch}, kFilterFlags);
    auto const setScalars = [&](bool horizontal) {
        interior.set("horizontal", horizontal);
        interior.set("sigma", s);
        interior.set("radius", r);
        border.set("horizontal", horizontal);
        border.set("sigma", s);
    };
    auto const runIfNotEmpty = [](KernelLaunch& launch, Box const& region) {
        if (!region.isEmpty()) {
            launch.run(region);
        }
    };

    // The strips of width r along two opposite edges, cut so that they never overlap: when 2r exceeds the
    // extent, the first strip takes what it can and the second the rest, and the interior is empty.
    long long const r64 = r;
    int const leftEnd = static_cast<int>(std::min<long long>(b.x + r64, b.r));
    int const rightStart = static_cast<int>(std::max<long long>(b.r - r64, leftEnd));
    int const bottomEnd = static_cast<int>(std::min<long long>(b.y + r64, b.t));
    int const topStart = static_cast<int>(std::max<long long>(b.t - r64, bottomEnd));

    setScalars(true);
    runIfNotEmpty(interior, {leftEnd, b.y, rightStart, b.t});
    runIfNotEmpty(border, {rightStart, b.y, b.r, b.t});
    runIfNotEmpty(border, {b.x, b.y, leftEnd, b.t});

    interior.bind({&scratch, &destination});
    border.bind({&scratch, &destination});
    setScalars(false);
    runIfNotEmpty(interior, {b.x, bottomEnd, b.r, topStart});
    runIfNotEmpty(border, {b.x, topStart, b.r, b.t});
    runIfNotEmpty(border, {b.x, b.y, b.r, bottomEnd});
}

void GaussianBlurManagedBoundaries(Image const& source, Image const& scratch, Image const& destination, float sigma)
{
    GaussianBlurManagedBoundaries(source, scratch, destination, sigma, GaussianRadiusFromSigma(sigma));
}

void GaussianBlurManagedBoundaries(Image const& source, Image const& destination, float sigma, int radius)
{
    Image const scratch = MakeImageLike(source);
    GaussianBlurManagedBoundaries(source, scratch, destination, sigma, radius);
}

void GaussianBlurManagedBoundaries(Image const& source, Image const& destination, float sigma)
{
    GaussianBlurManagedBoundaries(source, destination, sigma, GaussianRadiusFromSigma(sigma));
}

namespace {

// Both passes in one launch, one launch position per band of rows; source and destination share no pixels.
void SinglePassBoxBlur(Image const& source, Image const& destination, int radius)
{
    Box const b = destination.bounds();
    KernelLaunch launch(Kernels::krpBoxBlurSinglePassKernel_rpp, "krpBoxBlurSinglePassKernel", {&source, &destination},
                        kFilterFlags);
    launch.set("radius", radius);
    launch.set("extent", Detail::Int2{b.width(), b.height()});
    if (!b.isEmpty()) {
        launch.run({b.x, b.y, b.x + 1, b.y + BlurRowBandsOf(b.height(), radius).count});
    }
}

} // namespace

void BoxBlur(Image const& source, Image const& scratch, Image const& destination, int radius)
{
    Require(radius <= kMaxBlurRadius, "the blur radius is at most kMaxBlurRadius");
    RequireSeparateScratch(source, scratch, destination);
    if (!destination.sharesPixelsWith(source)) {
        SinglePassBoxBlur(source, destination, radius);
        return;
    }
    Box const b = destination.bounds();
    Detail::Int2 const extent{b.width(), b.height()};
    if (radius <= kLargestNaiveBoxRadius) {
        KernelLaunch alongX(Kernels::krpNaiveBoxBlurKernel_rpp, "krpNaiveBoxBlurKernel", {&source, &scratch},
                            kFilterFlags);
        alongX.set("radius", radius);
        alongX.set("horizontal", true);
        alongX.run();
    }
    KernelLaunch launch(Kernels::krpBoxBlurKernel_rpp, "krpBoxBlurKernel", {&source, &scratch}, kFilterFlags);
    if (b.isEmpty()) {
        return;
    }
    if (radius > kLargestNaiveBoxRadius) {
        launch.set("radius", radius);
        launch.set("horizontal", true);
        launch.set("extent", extent);
        launch.run({b.x, b.y, b.x + 1, b.t});
    }
    // Along y one launch position per band of rows, each band with its own running column sums.
    launch.bind({&scratch, &destination});
    launch.set("radius", radius);
    launch.set("horizontal", false);
    launch.set("extent", extent);
    launch.run({b.x, b.y, b.x + 1, b.y + BlurRowBandsOf(b.height(), radius).count});
}

void BoxBlur(Image const& source, Image const& destination, int radius)
{
    Require(radius <= kMaxBlurRadius, "the blur radius is at most kMaxBlurRadius");
    if (destination.sharesPixelsWith(source)) {
        Image const scratch = MakeImageLike(source);
        BoxBlur(source, scratch, destination, radius);
        return;
    }
    SinglePassBoxBlur(source, destination, radius);
}

} // namespace KRP::Common
