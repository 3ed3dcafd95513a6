#pragma once

// The kernel krpGuidedFilterCovariance of the colour-guided filter. Bound images, one float channel each:
// S00, S01, S02, S11, S12, S22 (the guide covariances), cov0, cov1, cov2, then a0, a1, a2 (written; a2 is the
// iteration image). Parameter: float epsilon. At every pixel (a0, a1, a2) = (S + epsilon Id)^-1 (cov0, cov1,
// cov2), S the symmetric matrix of the Sjk.

#include "krpMatchingKernels.h"

namespace KRP::Kernels {
extern ProgramSource const krpGuidedFilterCovariance_rpp;
} // namespace KRP::Kernels

namespace KRP::GuidedFilter::Detail {

// a = (S + epsilon Id)^-1 cov for the upper triangle s = (S00, S01, S02, S11, S12, S22), solved in double
// through the adjugate. Where the system is singular or a value is not a number, a = 0 (no linear part: the
// filter falls back to the local mean there).
void SolveCovariance(float const s[6], float const cov[3], float epsilon, float a[3]);

// Registers the kernel with the framework (once).
void RegisterGuidedFilterKernels();

} // namespace KRP::GuidedFilter::Detail
