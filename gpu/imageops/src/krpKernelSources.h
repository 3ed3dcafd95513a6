#pragma once

// The program sources of the image operations' kernels: one object per kernel, named after the kernel with
// the ending _rpp, built from the hash of the kernel's name (the kernels are precompiled and carry no source
// text). Each is defined, and its kernel registered, in the unit of its kernel family.

#include "KRP/Compute/ProgramSource.h"

#include <array>

namespace KRP::Kernels {

using KRP::Compute::ProgramSource;

// Merges and copies (krpCopyKernels.cpp).
extern ProgramSource const krpMattedMergeKernelUnsafe_rpp;
extern ProgramSource const krpWeightedAverageKernel_rpp;
extern ProgramSource const krpMaskedMergeKernelUnsafe_rpp;
extern ProgramSource const blendKernel_rpp;
extern ProgramSource const krpCopyClampedEdgeKernel_rpp;
extern ProgramSource const krpCopyBlackOutsideKernel_rpp;
extern ProgramSource const krpCopyRerangedKernel_rpp;
extern ProgramSource const krpCopyKernel_rpp;
extern ProgramSource const krpSwizzleCopyKernel_rpp;
extern ProgramSource const krpAssembleCopyKernel_rpp;
extern ProgramSource const krpCopyChannelRangeKernel_rpp;
extern ProgramSource const krpCopyChannelKernel_rpp;
extern ProgramSource const krpShuffleCopyKernel_rpp;
extern ProgramSource const krpMaskedCopyKernelUnsafe_rpp;
extern ProgramSource const krpCopyROIWithMaskKernel_rpp;

// Blurs (krpBlurKernels.cpp).
extern ProgramSource const krpMakeGaussianKernel_rpp;
extern ProgramSource const krpGaussianBlurKernel3_rpp;
extern ProgramSource const krpGaussianBlurKernel_rpp;
extern ProgramSource const krpGaussianBlurSinglePassKernel_rpp;
extern ProgramSource const krpMaskedGaussianBlurKernel_rpp;
extern ProgramSource const krpGaussianBlurManagedBoundariesKernel_rpp;
extern ProgramSource const krpNaiveBoxBlurKernel_rpp;
extern ProgramSource const krpBoxBlurKernel_rpp;
extern ProgramSource const krpBoxBlurSinglePassKernel_rpp;

// Arithmetic (krpArithmeticKernels.cpp).
extern ProgramSource const krpAddKernel_rpp;
extern ProgramSource const krpSubtractKernel_rpp;
extern ProgramSource const krpMultiplyKernel_rpp;
extern ProgramSource const krpDivideKernel_rpp;
extern ProgramSource const krpMinKernel_rpp;
extern ProgramSource const krpMaxKernel_rpp;
extern ProgramSource const krpAbsoluteDifferenceKernel_rpp;
extern ProgramSource const krpComplexMultiplyKernel_rpp;
extern ProgramSource const krpInvertKernel_rpp;
extern ProgramSource const krpAccumulateKernel_rpp;
extern ProgramSource const krpConstAddKernel_rpp;
extern ProgramSource const krpConstMultiplyKernel_rpp;
extern ProgramSource const krpConstPowKernel_rpp;
extern ProgramSource const krpClampKernel_rpp;
extern ProgramSource const krpSoftThresholdKernel_rpp;
extern ProgramSource const krpThresholdKernel_rpp;
extern ProgramSource const krpGainLiftKernel_rpp;

// Reductions (krpReductionKernels.cpp).
extern ProgramSource const krpSumKernel_rpp;
extern ProgramSource const krpMaxValueKernel_rpp;
extern ProgramSource const krpMinValueKernel_rpp;
extern ProgramSource const krpMeanKernel_rpp;
extern ProgramSource const krpVarianceKernel_rpp;
extern ProgramSource const krpAbsoluteDeviationKernel_rpp;
extern ProgramSource const krpMaskedMeanKernel_rpp;
extern ProgramSource const krpMaskedVarianceKernel_rpp;

// Mono, set and masking (krpMaskKernels.cpp).
extern ProgramSource const krpMonoKernel_rpp;
extern ProgramSource const krpZeroKernel_rpp;
extern ProgramSource const krpReplaceInvalidValuesKernel_rpp;
extern ProgramSource const krpSetKernel_rpp;
extern ProgramSource const krpDetectValidValuesKernel_rpp;
extern ProgramSource const krpSetMaskedKernel_rpp;
extern ProgramSource const krpMultiplyByMatteKernel_rpp;
extern ProgramSource const krpMaskKernel_rpp;

// Morphology (krpMorphologyKernels.cpp).
extern ProgramSource const krpErodeKernel_rpp;
extern ProgramSource const krpDilateKernel_rpp;
extern ProgramSource const krpInnerContourKernel_rpp;
extern ProgramSource const krpOuterContourKernel_rpp;
extern ProgramSource const krpDilateLatLongKernel_rpp;

// Colour conversions (krpColourKernels.cpp).
extern ProgramSource const krpRGBToSRGBKernel_rpp;
extern ProgramSource const krpSRGBToRGBKernel_rpp;
extern ProgramSource const krpXYZToLABKernel_rpp;
extern ProgramSource const krpLABToXYZKernel_rpp;
extern ProgramSource const krpRGBToLAlphaBetaKernel_rpp;
extern ProgramSource const krpLAlphaBetaToRGBKernel_rpp;
extern ProgramSource const krpRGBToLABKernel_rpp;
extern ProgramSource const krpLABToRGBKernel_rpp;
extern ProgramSource const krpMatrixMultiplyKernel_rpp;

} // namespace KRP::Kernels

namespace KRP::Common::Detail {

// Kernel parameters of several elements, as the operations set them and the kernels read them: four floats
// (a colour, a gain per channel) and two ints (an extent, a frame size).
using Float4 = std::array<float, 4>;
using Int2 = std::array<int, 2>;

} // namespace KRP::Common::Detail
