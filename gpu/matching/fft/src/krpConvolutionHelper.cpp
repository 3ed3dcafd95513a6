/*
 * Convolves an image with a stored kernel, directly when the kernel is small and through Fourier
 * transforms otherwise. The Fourier path takes one destination channel at a time: pad, transform,
 * multiply by the kernel's spectrum, transform back and write the channel. One kernel spectrum is
 * kept between channels and calls, and is remade when the kernel channel or padded bounds change.
 */
#include "fft/krpConvolutionHelper.h"

#include "fft/krpConvolve.h"

#include "krpFFTLaunch.h"

#include "imageops/krpArithmetic.h"

#include "core/zkThrow.h"

#include <algorithm>

namespace KRP::Convolution {

namespace {

// No area, no channels or no sample type.
bool IsEmpty(KRP::Image::Image const& image)
{
    Zelkor::Math::Rect<int> const& b = image.bounds();
    return (b.width() == 0 && b.height() == 0) || image.channels() == 0 || image.type() == KRP::Pixel::kDataNone ||
           !image.hasPixels();
}

} // namespace

ConvolutionHelper::ConvolutionHelper(KRP::Compute::Device const& device, KRP::Image::Image kernel, int threshold,
                                     Zelkor::Math::Rect<int> const& fourierBounds)
    : _device(device), _kernel(std::move(kernel)), _kernelBounds(fourierBounds), _threshold(threshold)
{
}

ConvolutionHelper::~ConvolutionHelper() = default;

bool ConvolutionHelper::isDirect() const noexcept
{
    // Both halved sides must be under the threshold: with 8, a side of 15 halves to 7 and passes,
    // while 16 halves to 8 and forces the Fourier path.
    return _kernel.bounds().width() / 2 < _threshold && _kernel.bounds().height() / 2 < _threshold;
}

void ConvolutionHelper::requireKernel() const
{
    if (IsEmpty(_kernel)) {
        KRP::FFT::FourierException failure("ConvolutionHelper: _kernel is empty.");
        ZK_THROW(failure);
    }
}

void ConvolutionHelper::process(KRP::Image::Image const& source, KRP::Image::Image const& destination)
{
    requireKernel();
    if (destination.channels() > source.channels()) {
        KRP::FFT::FourierException failure("ConvolutionHelper: the destination has more channels than the source.");
        ZK_THROW(failure);
    }
    if (isDirect()) {
        Convolve(source, _kernel, destination, false);
        return;
    }
    setUpFourier();
    Zelkor::Math::Rect<int> const fourierBounds = _fourierHelper->getFourierBounds(source.bounds());
    for (int i = 0; i < destination.channels(); ++i) {
        // Channels past the kernel's last reuse that last one, so a one-channel kernel is
        // transformed once for all destination channels.
        setKernelFFT(std::min(i, _kernel.channels() - 1), fourierBounds);
        KRP::Image::Image const spectrum =
            _fourierTransform->forward(KRP::FFT::ExtractComponent(source, i, fourierBounds, *_fourierHelper));
        // The product replaces the source spectrum, leaving _kernelFFT intact for the next
        // channel. A reverse transform may work in place, so it must never be given _kernelFFT
        // itself.
        KRP::Common::ComplexMultiply(_kernelFFT, spectrum, spectrum);
        KRP::FFT::ReplaceComponent(_fourierTransform->reverse(spectrum), destination, i, source.bounds());
    }
}

void ConvolutionHelper::setUpFourier()
{
    requireKernel();
    if (isDirect()) {
        return;
    }
    if (!_fourierHelper) {
        _fourierHelper.reset(KRP::FFT::FourierTransformHelper::make(_device));
    }
    if (!_fourierTransform) {
        _fourierTransform.reset(KRP::FFT::FourierTransform::make(_device));
    }
}

void ConvolutionHelper::setKernelFFT(int channel, Zelkor::Math::Rect<int> const& fourierBounds)
{
    if (channel == _kernelChannel && !IsEmpty(_kernelFFT) && fourierBounds == _kernelBounds) {
        return;
    }
    setUpFourier();
    _kernelFFT = _fourierTransform->forward(
        KRP::FFT::ExtractFilterComponent(_kernel, channel, fourierBounds, *_fourierHelper), false,
        Zelkor::Vector2i(0, 0));
    // The key changes only after the transform has succeeded; if it throws, the old spectrum still
    // matches its old channel and bounds.
    _kernelChannel = channel;
    _kernelBounds = fourierBounds;
}

} // namespace KRP::Convolution
