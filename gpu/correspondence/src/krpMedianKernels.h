#pragma once

// The 3x3 median kernels of the support filters (plain and masked).

namespace KRP::NLTDE::Detail {

// Registers krpNLTDEMedian3x3Kernel and krpNLTDEMaskedMedian3x3Kernel.
void RegisterMedianKernels();

} // namespace KRP::NLTDE::Detail
