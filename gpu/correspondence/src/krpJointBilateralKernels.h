#pragma once

// The joint bilateral upsampling kernels (plain and masked): a low-resolution field brought onto a guide's
// grid with weights that fall off with distance and with the guide's colour difference.

namespace KRP::NLTDE::Detail {

// Registers krpJointBilateralUpsampleKernel and krpJointBilateralUpsampleWithMaskKernel.
void RegisterJointBilateralKernels();

} // namespace KRP::NLTDE::Detail
