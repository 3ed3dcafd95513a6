// The backend-independent part of the Fourier transform: the base classes, the three kernel launches and the
// pixel formats shared by the backends.

#include "fft/krpFourierTransform.h"

#include "krpFFTKernels.h"
#include "krpFFTLaunch.h"

#include "core/zkThrow.h"

#include <array>
#include <cstdint>

namespace KRP::FFT {

// The first number is the channel count: one float for a real sample, two for a complex one.
// requireSpectrumOf compares spectra against the complex format.
KRP::Pixel::Info const RealPixInfo{1, KRP::Pixel::kDataFloat};
KRP::Pixel::Info const ComplexPixInfo{2, KRP::Pixel::kDataFloat};

FourierException::FourierException(std::string const& error)
{
    // The message text refers to the Error entry by key, so the key set on the next line must
    // match the one in the placeholder.
    decorate("UserMessage", "Fourier transform error: %%(Error)%%");
    decorate("Error", error);
}

FourierException::~FourierException() = default;

FourierTransformHelper::~FourierTransformHelper() = default;

// MakeRealImage asks the helper for this format, so a backend that overrides it also changes what
// the extract functions create.
KRP::Pixel::Info FourierTransformHelper::getInputPixelInfo() const
{
    return RealPixInfo;
}

FourierTransform::~FourierTransform() = default;

// The band is ignored here because the flag is false, so every row is transformed.
KRP::Image::Image FourierTransform::forward(KRP::Image::Image const& input)
{
    return forward(input, false, Zelkor::Vector2i(0, 0));
}

// The spectrum of real input is conjugate symmetric along x, so columns past width / 2 carry
// nothing new and are not stored. An 8 x 6 input gives 5 x 6 and a 7 x 6 input gives 4 x 6, with
// the origin at 0, 0 wherever the input lay.
Zelkor::Math::Rect<int> FourierTransform::getFFTBounds(Zelkor::Math::Rect<int> const& bounds) const
{
    return {0, 0, bounds.width() / 2 + 1, bounds.height()};
}

void FourierTransform::throwReverseWithoutForward()
{
    FourierException failure("a reverse transform needs a forward transform on the same object first");
    ZK_THROW(failure);
}

// The real size must come from the plan, as the spectrum does not determine it: 5 columns fit a
// width of 8 as well as 9. This check only rejects spectra that cannot belong to planRect.
void FourierTransform::requireSpectrumOf(KRP::Image::Image const& spectrum,
                                         Zelkor::Math::Rect<int> const& planRect) const
{
    if (spectrum.channels() != ComplexPixInfo.channels || spectrum.type() != ComplexPixInfo.type ||
        spectrum.bounds() != getFFTBounds(planRect)) {
        FourierException failure("the spectrum passed to a reverse transform does not have the size of the "
                                 "last forward transform's spectrum");
        ZK_THROW(failure);
    }
}

namespace {

// Pixel format and memory layout both come from the helper, so the image suits the backend that
// will transform it. The device is that of the source image, which lets one kernel bind both.
KRP::Image::Image MakeRealImage(Zelkor::Math::Rect<int> const& bounds, KRP::Image::Image const& onDeviceOf,
                                FourierTransformHelper const& helper)
{
    return KRP::Image::Image(KRP::Image::Info(bounds, helper.getInputPixelInfo()), onDeviceOf.device(),
                             helper.getRealLayoutSpec(), 0, Zelkor::Device::kBufferMemoryDomain);
}

void RequireChannel(KRP::Image::Image const& image, int channel, char const* expectation)
{
    // The emptiness test stands first, so the channel count is read only from an image that
    // exists. Valid channels run from 0 to channels() - 1.
    Detail::Require(!image.isEmpty() && channel >= 0 && channel < image.channels(), expectation);
    Detail::Require(image.type() == KRP::Pixel::kDataFloat, "Fourier images hold float samples");
}

// A new padded real image filled by program from one channel of image (every padded pixel is written).
KRP::Image::Image Extract(KRP::Compute::ProgramSource const& program, KRP::Image::Image const& image, int channel,
                          Zelkor::Math::Rect<int> const& fourierBounds, FourierTransformHelper const& helper)
{
    RequireChannel(image, channel, "the channel to extract is a channel of the image");
    KRP::Image::Image output = MakeRealImage(fourierBounds, image, helper);
    // The output is bound after the source. Its bounds are the padded ones, not those of the
    // source.
    Detail::LaunchKernel(program, {&image, &output}, 1, [channel](KRP::JIT::KernelExecutionContext& launch) {
        launch.setParam(Detail::Param(Detail::kChannelParam), std::int32_t(channel));
    });
    return output;
}

} // namespace

KRP::Image::Image ExtractComponent(KRP::Image::Image const& source, int channel,
                                   Zelkor::Math::Rect<int> const& fourierBounds, FourierTransformHelper const& helper)
{
    return Extract(KRP::Kernels::krpExtractComponentKernel_rpp, source, channel, fourierBounds, helper);
}

KRP::Image::Image ExtractFilterComponent(KRP::Image::Image const& filter, int channel,
                                         Zelkor::Math::Rect<int> const& fourierBounds,
                                         FourierTransformHelper const& helper)
{
    // Every padded pixel gathers the filter taps that fall on it, so no zeroing pass is needed.
    return Extract(KRP::Kernels::krpExtractFilterComponentKernel_rpp, filter, channel, fourierBounds, helper);
}

// A forward and reverse pair without normalisation multiplies each sample by width times height,
// and the scale passed here divides that out. For an 8 x 6 result it is 1/48. The area is that of
// the whole padded result, not of region, because the factor depends on the transform size.
void ReplaceComponent(KRP::Image::Image const& result, KRP::Image::Image const& destination, int channel,
                      Zelkor::Math::Rect<int> const& region)
{
    RequireChannel(destination, channel, "the channel to replace is a channel of the destination");
    Detail::Require(!result.isEmpty() && result.channels() == 1, "a Fourier result has one channel");
    int const area = result.bounds().width() * result.bounds().height();
    // A result without area gets scale 0 rather than a division by zero; LaunchKernel then returns
    // early if it has no pixels.
    float const scale = area > 0 ? 1.0f / static_cast<float>(area) : 0.0f;
    // The region travels as its four edges, not as origin and size: x, y, then r and t.
    std::array<std::int32_t, 4> const box{region.x, region.y, region.r, region.t};
    Detail::LaunchKernel(KRP::Kernels::krpReplaceComponentKernel_rpp, {&result, &destination}, 1,
                         [&](KRP::JIT::KernelExecutionContext& launch) {
                             launch.setParam(Detail::Param(Detail::kChannelParam), std::int32_t(channel));
                             launch.setParam(Detail::Param(Detail::kRegionParam), box);
                             launch.setParam(Detail::Param(Detail::kScaleParam), scale);
                         });
}

} // namespace KRP::FFT
