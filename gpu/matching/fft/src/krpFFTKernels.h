#pragma once

// The kernels of the Fourier code (cutting one channel into a padded real image, placing a filter for circular
// convolution, writing a result back) and of direct convolution, and their registration with the framework.
// The geometry each kernel keeps is stated with the host functions that launch it (krpFourierTransform.h,
// krpConvolve.h).

#include "KRP/Compute/ProgramSource.h"

#include <cstdint>

namespace KRP::Kernels {
extern KRP::Compute::ProgramSource const krpExtractComponentKernel_rpp;
extern KRP::Compute::ProgramSource const krpExtractFilterComponentKernel_rpp;
extern KRP::Compute::ProgramSource const krpReplaceComponentKernel_rpp;
extern KRP::Compute::ProgramSource const krpSimpleConvolutionKernel_rpp;
extern KRP::Compute::ProgramSource const krpSimpleConvolutionSingleChannelKernel_rpp;
} // namespace KRP::Kernels

namespace KRP::FFT::Detail {

// Parameter identifiers shared by the kernels and the host functions.
inline constexpr std::uint64_t kChannelParam = 0x6b7270666674'0001;
inline constexpr std::uint64_t kRegionParam = 0x6b7270666674'0002;
inline constexpr std::uint64_t kScaleParam = 0x6b7270666674'0003;

// Registers the five kernels (once; later calls do nothing). Also done when the plug-in loads.
void RegisterFFTKernels();

} // namespace KRP::FFT::Detail
