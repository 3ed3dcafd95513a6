#pragma once

// Convolution of every channel of an image with a filter image on a compute device: small filters directly
// (krpConvolve.h), larger ones through the Fourier transform of the device's backend, the filter's spectrum
// kept between channels and calls while the filter channel and the padded size stay the same.
//
// The Fourier road is a circular convolution over the padded image, whose size depends only on the source's
// size: near the edges, filter taps that reach beyond the source take the zeros of the padded area or wrap
// around to the far side of the padded image.

#include "fft/krpFourierTransform.h"

#include "KRP/Compute/Device.h"
#include "KRP/Image/Image.h"
#include "KRP/Math/Rect.h"

#include <memory>

namespace KRP::Convolution {

class ConvolutionHelper {
public:
    // Filters whose half-width and half-height (integer halves) are both below threshold are applied directly.
    // fourierBounds is the padded size the filter spectrum is taken to have before the first one is made.
    ConvolutionHelper(KRP::Compute::Device const& device, KRP::Image::Image kernel, int threshold,
                      Zelkor::Math::Rect<int> const& fourierBounds = {0, 0, 1, 1});
    ~ConvolutionHelper();
    ConvolutionHelper(ConvolutionHelper const&) = delete;
    ConvolutionHelper& operator=(ConvolutionHelper const&) = delete;

    // Writes every channel of the destination inside the source's bounds with the source convolved with the
    // filter. Throws FourierException for an empty filter or a destination with more channels than the source,
    // Zelkor::Base::NotImplemented for a device without a Fourier backend; errors of the transforms and kernels
    // pass through (the destination may then hold some channels already written).
    void process(KRP::Image::Image const& source, KRP::Image::Image const& destination);

    // Makes the Fourier helper and transform when the filter needs them and they do not exist yet.
    void setUpFourier();
    // Makes the filter spectrum of filter channel `channel` at the padded size, unless the held one is that.
    void setKernelFFT(int channel, Zelkor::Math::Rect<int> const& fourierBounds);

    KRP::Image::Image const& kernel() const noexcept { return _kernel; }
    KRP::Image::Image const& kernelSpectrum() const noexcept { return _kernelFFT; }
    int kernelSpectrumChannel() const noexcept { return _kernelChannel; }
    KRP::FFT::FourierTransformHelper const* fourierHelper() const noexcept { return _fourierHelper.get(); }

private:
    bool isDirect() const noexcept;
    void requireKernel() const;

    KRP::Compute::Device const& _device;
    std::unique_ptr<KRP::FFT::FourierTransformHelper> _fourierHelper;
    std::unique_ptr<KRP::FFT::FourierTransform> _fourierTransform;
    KRP::Image::Image _kernel;
    KRP::Image::Image _kernelFFT;
    int _kernelChannel = -1;
    Zelkor::Math::Rect<int> _kernelBounds;
    int _threshold;
};

} // namespace KRP::Convolution
