#pragma once

// The joint bilateral upsampling kernels (plain and masked): a low-resolution field brought onto a guide's
// grid with weights that fall off with distance and with the guide's colour difference.

namespace KRP::NLTDE::Detail {

// Registers krpJointBilateralUpsampleKernel and krpJointBilateralUpsampleWithMaskKernel.
void RegisterJointBilateralKernels();

// std::exp of every value (all at most 0), in place, with the C library's bits, in a loop that vectorises; 0
// for NaN.
void Exponentials(float* values, int count);

} // namespace KRP::NLTDE::Detail
