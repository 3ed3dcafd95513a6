#pragma once

// The Sobel kernels krpSobelKernel and krpSobelMagnitudeKernel (what they compute: matching/krpEdgeDetect.h).
// Bound images: 0 the source, 1 the destination (the iteration image).

#include "krpMatchingKernels.h"

namespace KRP::Kernels {
extern ProgramSource const krpSobelKernel_rpp;
extern ProgramSource const krpSobelMagnitudeKernel_rpp;
} // namespace KRP::Kernels

namespace KRP::ColourMatcher::Detail {

// Registers both kernels with the framework (once).
void RegisterEdgeDetectKernels();

} // namespace KRP::ColourMatcher::Detail
