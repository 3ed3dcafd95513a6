// The support filters and tuple operations: one launch (or a fixed chain) each.

#include "correspondence/krpSolverSupportFilters.h"

#include "krpSolverLaunch.h"

#include "imageops/krpArithmetic.h"
#include "imageops/krpBlur.h"
#include "imageops/krpMergeAndCopy.h"
#include "imageops/krpSetAndMask.h"

#include "core/zkDeviceMemory.h"

#include <algorithm>
#include <cmath>

namespace KRP::NLTDE {

namespace {

using Detail::SolverLaunch;
using KRP::Image::Image;
using Box = Zelkor::Math::Rect<int>;

// Each side moves inwards by the given count. The far edges are exclusive and are held at or
// beyond the near ones, so a box too small to shrink comes out empty and not inverted: x = 0, r =
// 1 inset by 1 gives x = 1, r = max(1, 0) = 1.
Box Inset(Box const& b, int by)
{
    return {b.x + by, b.y + by, std::max(b.x + by, b.r - by), std::max(b.y + by, b.t - by)};
}

// The shorter tuple sets the count, so the pairwise loops below skip the surplus images of the
// longer one.
int CommonSize(ImageTuple const& a, ImageTuple const& b)
{
    return static_cast<int>(std::min(a.size(), b.size()));
}

// Both values are converted before dividing, since an integer division would turn 960 / 1920 into
// 0 instead of 0.5.
float Ratio(int numerator, int denominator)
{
    return static_cast<float>(numerator) / static_cast<float>(denominator);
}

} // namespace

// The filter works in place by way of scratch: the kernel takes neighbours from the copy, so
// pixels already filtered cannot feed into later ones. Scratch is overwritten. The outermost ring
// of pixels has no full 3x3 neighbourhood, so the inset region leaves it at its old values.
void MedianFilter3x3::process(Image const& vectors, Image const& scratch) const
{
    KRP::Common::Copy(vectors, scratch);
    auto launch = SolverLaunch(KRP::Kernels::krpNLTDEMedian3x3Kernel_rpp, "krpNLTDEMedian3x3Kernel",
                               {&scratch, &vectors}, _flags);
    Detail::RunOver(launch, Inset(vectors.bounds(), 1));
}

// The same copy and inset region as the unmasked overload, with the mask bound between the copy
// and the output.
void MedianFilter3x3::process(Image const& vectors, Image const& scratch, Image const& mask) const
{
    KRP::Common::Copy(vectors, scratch);
    auto launch = SolverLaunch(KRP::Kernels::krpNLTDEMaskedMedian3x3Kernel_rpp, "krpNLTDEMaskedMedian3x3Kernel",
                               {&scratch, &mask, &vectors}, _flags);
    Detail::RunOver(launch, Inset(vectors.bounds(), 1));
}

// Makes no copy itself: the caller must have filled copy with the vectors beforehand, which lets
// several regions be filtered from one copy. The field's outer ring stays excluded whatever the
// region: a 10 x 10 field at the origin with region rows 0 to 4 is filtered on rows 1 to 4.
void MedianFilter3x3::processFromCopy(Image const& vectors, Image const& copy, Box const& region) const
{
    auto launch = SolverLaunch(KRP::Kernels::krpNLTDEMedian3x3Kernel_rpp, "krpNLTDEMedian3x3Kernel",
                               {&copy, &vectors}, _flags);
    Detail::RunOver(launch, Inset(vectors.bounds(), 1).intersect(region));
}

// Updates vectors in place against fixedPoint, in the given region only; the overload below leaves
// the region to the launch.
void VectorUpdateClamper::process(Image const& vectors, Image const& fixedPoint, NLTDE_SolverSetUp const& setUp,
                                  Box const& region) const
{
    auto launch =
        SolverLaunch(KRP::Kernels::krpLimitVectorUpdate_rpp, "krpLimitVectorUpdate", {&fixedPoint, &vectors}, _flags);
    launch.set("maximumUpdate", setUp.maximumUpdateMagnitude);
    Detail::RunOver(launch, region);
}

void VectorUpdateClamper::process(Image const& vectors, Image const& fixedPoint, NLTDE_SolverSetUp const& setUp) const
{
    auto launch =
        SolverLaunch(KRP::Kernels::krpLimitVectorUpdate_rpp, "krpLimitVectorUpdate", {&fixedPoint, &vectors}, _flags);
    launch.set("maximumUpdate", setUp.maximumUpdateMagnitude);
    launch.run();
}

void MotionUpScaler::process(Image const& source, Image const& destination, bool scale) const
{
    processUsingLanczos(source, destination, scale);
}

// Resamples first, then scales the result in place, so source keeps its values.
void MotionUpScaler::processUsingLanczos(Image const& source, Image const& destination, bool scale) const
{
    auto launch =
        SolverLaunch(KRP::Kernels::krpResamplerKernel_rpp, "krpResamplerKernel", {&source, &destination}, _flags);
    launch.run();
    // Vectors are measured in pixels of their own level, so they must grow with the image: from
    // 960 x 540 to 1920 x 1080 both components are doubled. Callers pass false for content that is
    // not a displacement.
    if (scale) {
        KRP::Common::ConstMultiply(destination, destination,
                                   Zelkor::Vector2f(Ratio(destination.bounds().width(), source.bounds().width()),
                                                    Ratio(destination.bounds().height(), source.bounds().height())));
    }
}

// The kernel needs the destination-to-source ratios as parameters, and the same two ratios then
// scale the vectors.
void MotionUpScaler::processUsingBilinear(Image const& source, Image const& destination, bool scale) const
{
    float const rx = Ratio(destination.bounds().width(), source.bounds().width());
    float const ry = Ratio(destination.bounds().height(), source.bounds().height());
    auto launch = SolverLaunch(KRP::Kernels::krpUnbiasedDownscaleKernel_rpp, "krpUnbiasedDownscaleKernel",
                               {&source, &destination}, _flags);
    launch.set("sx", rx);
    launch.set("sy", ry);
    launch.run();
    if (scale) {
        KRP::Common::ConstMultiply(destination, destination, Zelkor::Vector2f(rx, ry));
    }
}

// Blur width for reducing an image by factor s (destination size over source size): sqrt(0.333 (1
// / s^2 - 1)). For s = 0.5 this is sqrt(0.333 * 3), about 1.0; for s = 0.25 about 2.23.
float ImageReformatter::shrinkSigma(float s)
{
    // The negated comparisons also catch NaN, which fails both tests; no reduction, or a factor of
    // zero or less, gives 0.
    if (!(s < 1.0f) || !(s > 0.0f)) {
        return 0.0f;
    }
    double const lnS = static_cast<double>(std::log(s));
    // The divisor is -ln 2, so the quotient is log2(1 / s) and the power of two comes to 1 / s^2.
    return static_cast<float>(std::sqrt((std::pow(2.0, 2.0 * lnS / -0.6931471805599453) - 1.0) * 0.333));
}

// Blurs before reducing, to hold back detail the smaller image cannot carry. Values are not
// rescaled, unlike in MotionUpScaler.
void ImageReformatter::process(Image const& source, Image const& destination) const
{
    float const sx = Ratio(destination.bounds().width(), source.bounds().width());
    float const sy = Ratio(destination.bounds().height(), source.bounds().height());
    // One blur serves both axes, so the mean ratio decides: 0.5 and 1 give s = 0.75 and a sigma of
    // about 0.51, while 0.5 and 1.5 give s = 1 and no blur.
    float const s = (sx + sy) * 0.5f;
    Image input = source;
    if (s < 1.0f) {
        // The blur goes to a fresh image, so the caller's source stays unchanged.
        input = KRP::Common::Detail::MakeImageLike(source);
        KRP::Common::GaussianBlur(source, input, shrinkSigma(s));
    }
    auto launch = SolverLaunch(KRP::Kernels::krpUnbiasedDownscaleKernel_rpp, "krpUnbiasedDownscaleKernel",
                               {&input, &destination}, _flags);
    launch.set("sx", sx);
    launch.set("sy", sy);
    launch.run();
}

// Passes n as the lobe count and b as the kernel's flag, with no blur beforehand even when
// shrinking.
void ImageReformatter::processWithLanczos(Image const& source, Image const& destination, int n, bool b) const
{
    auto launch =
        SolverLaunch(KRP::Kernels::krpResamplerKernel_rpp, "krpResamplerKernel", {&source, &destination}, _flags);
    launch.set("flag", b);
    launch.set("lobes", static_cast<std::int32_t>(n));
    launch.run();
}

void Copy(ImageTuple const& source, ImageTuple* destination)
{
    for (int i = 0; i < CommonSize(source, *destination); ++i) {
        KRP::Common::Copy(source[i], (*destination)[i]);
    }
}

// Both ends of the range are included: first = 2, last = 4, destinationStart = 0 copies images 2,
// 3, 4 to 0, 1, 2. A last below first copies nothing. The range is not cut to the tuples' sizes as
// Copy does, so the caller must keep it within both.
void CopyInRange(ImageTuple const& source, ImageTuple* destination, int first, int last, int destinationStart)
{
    for (int i = first; i <= last; ++i) {
        KRP::Common::Copy(source.at(i), destination->at(destinationStart + i - first));
    }
}

// Entries without pixels are skipped, so a tuple may hold empty slots.
void SetToZero(ImageTuple const& tuple)
{
    for (int i = 0; i < static_cast<int>(tuple.size()); ++i) {
        if (tuple[i].hasPixels()) {
            KRP::Common::Zero(tuple[i]);
        }
    }
}

void SetToX(ImageTuple const& tuple, float a, float b, float c, float d)
{
    for (int i = 0; i < static_cast<int>(tuple.size()); ++i) {
        if (tuple[i].hasPixels()) {
            KRP::Common::Set(tuple[i], Zelkor::Vector4f(a, b, c, d));
        }
    }
}

void ConstMultiply(ImageTuple const& source, ImageTuple const& destination, float factor)
{
    for (int i = 0; i < CommonSize(source, destination); ++i) {
        KRP::Common::ConstMultiply(source[i], destination[i], factor);
    }
}

// The one bound image is both input and output.
void MonofyIntoAlpha(Image const& image, Zelkor::Vector4f const& weights, bool flag)
{
    auto launch = SolverLaunch(KRP::Kernels::krpMonoIntoAlphaKernel_rpp, "krpMonoIntoAlphaKernel", {&image}, 1);
    launch.set("weights", std::array<float, 4>{weights[0], weights[1], weights[2], weights[3]});
    launch.set("flag", flag);
    launch.run();
}

void MonofyIntoAlpha(ImageTuple* tuple, Zelkor::Vector4f const& weights, bool flag)
{
    for (int i = 0; i < static_cast<int>(tuple->size()); ++i) {
        MonofyIntoAlpha((*tuple)[i], weights, flag);
    }
}

// Builds new images in the same order and leaves the given tuple as it was; the overload below
// replaces the tuple's entries instead.
ImageTuple Monofy(ImageTuple const& tuple, Zelkor::Vector4f const& weights, bool flag)
{
    ImageTuple result;
    for (int i = 0; i < static_cast<int>(tuple.size()); ++i) {
        result.add(KRP::Common::Mono(tuple[i], weights, flag));
    }
    return result;
}

void Monofy(ImageTuple* tuple, Zelkor::Vector4f const& weights, bool flag)
{
    for (int i = 0; i < static_cast<int>(tuple->size()); ++i) {
        (*tuple)[i] = KRP::Common::Mono((*tuple)[i], weights, flag);
    }
}

} // namespace KRP::NLTDE

namespace KRP::BilateralFilter {

void JointBilateralUpsampler::process(KRP::Image::Image const& source, KRP::Image::Image const& guide,
                                      KRP::Image::Image const& destination, Zelkor::Math::Rect<int> const& region)
{
    auto launch = KRP::NLTDE::Detail::SolverLaunch(KRP::Kernels::krpJointBilateralUpsampleKernel_rpp,
                                                   "krpJointBilateralUpsampleKernel", {&source, &guide, &destination},
                                                   _flags);
    launch.set("sigmaSpatial", _sigmaSpatial);
    launch.set("sigmaColour", _sigmaColour);
    launch.set("radius", static_cast<std::int32_t>(_radius));
    Zelkor::Math::Rect<int> const bounds = destination.bounds();
    // An empty region stands for the whole destination; any other is cut to the destination's
    // bounds.
    KRP::NLTDE::Detail::RunOver(launch, region.isEmpty() ? bounds : bounds.intersect(region));
}

// Covers the whole destination. Only the corner of originRect and the size of extentRect reach the
// kernel.
void JointBilateralUpsampler::process(KRP::Image::Image const& source, KRP::Image::Image const& guide,
                                      KRP::Image::Image const& destination, KRP::Image::Image const& mask,
                                      Zelkor::Math::Rect<int> originRect, Zelkor::Math::Rect<int> extentRect)
{
    auto launch = KRP::NLTDE::Detail::SolverLaunch(KRP::Kernels::krpJointBilateralUpsampleWithMaskKernel_rpp,
                                                   "krpJointBilateralUpsampleWithMaskKernel",
                                                   {&source, &guide, &mask, &destination}, _flags);
    launch.set("sigmaSpatial", _sigmaSpatial);
    launch.set("sigmaColour", _sigmaColour);
    launch.set("radius", static_cast<std::int32_t>(_radius));
    launch.set("extentWidth", static_cast<std::int32_t>(extentRect.width()));
    launch.set("extentHeight", static_cast<std::int32_t>(extentRect.height()));
    // The corner is passed negated, as an offset: originRect.x = 100 is sent as -100.
    launch.set("originX", static_cast<std::int32_t>(-originRect.x));
    launch.set("originY", static_cast<std::int32_t>(-originRect.y));
    KRP::NLTDE::Detail::RunOver(launch, destination.bounds());
}

} // namespace KRP::BilateralFilter
