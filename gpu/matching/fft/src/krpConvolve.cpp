/*
 * Convolves images directly by launching a kernel over source, filter and destination, optionally
 * scaling the filter first so that each channel sums to 1.
 */
#include "fft/krpConvolve.h"

#include "krpFFTKernels.h"
#include "krpFFTLaunch.h"

#include "imageops/krpArithmetic.h"
#include "imageops/krpReductions.h"

namespace KRP::Convolution {

void Normalise(KRP::Image::Image const& image)
{
    Zelkor::Vector4f const sums = KRP::Common::Sum(image);
    Zelkor::Vector4f factors(1.0f, 1.0f, 1.0f, 1.0f);
    for (int c = 0; c < 4; ++c) {
        // A NaN sum is "not 0" too: the channel becomes NaN, as its sum says.
        if (!(sums[c] == 0.0f)) {
            // Channel sums of 4 and 0 give factors 0.25 and 1, so a zero-sum channel, such as an
            // edge filter's, stays unchanged.
            factors[c] = 1.0f / sums[c];
        }
    }
    KRP::Common::ConstMultiply(image, image, factors);
}

void Convolve(KRP::Image::Image const& source, KRP::Image::Image const& filter, KRP::Image::Image const& destination,
              bool normalise)
{
    if (normalise) {
        // This rewrites the caller's filter pixels, not a copy.
        Normalise(filter);
    }
    SimpleConvolve(source, filter, destination);
}

void SimpleConvolve(KRP::Image::Image const& source, KRP::Image::Image const& filter,
                    KRP::Image::Image const& destination)
{
    FFT::Detail::Require(!source.isEmpty() && !filter.isEmpty() && !destination.isEmpty(),
                         "the images of a convolution are not empty");
    FFT::Detail::Require(destination.channels() <= source.channels(),
                         "the destination of a convolution has no more channels than the source");
    // The single-channel kernel is registered only for one-channel filters and the general one
    // only for two to four, so the choice must follow the filter's channel count.
    auto const& program = filter.channels() == 1 ? KRP::Kernels::krpSimpleConvolutionSingleChannelKernel_rpp
                                                 : KRP::Kernels::krpSimpleConvolutionKernel_rpp;
    FFT::Detail::LaunchKernel(program, {&source, &filter, &destination}, 1);
}

} // namespace KRP::Convolution
