#pragma once

// The kernels of the guided filter on one-channel float images. The one-guide fit runs three, each one pass
// that fuses the per-pixel steps between two rounds of box means, so that the products, the coefficients and
// the output are formed where their operands are read instead of in a pass of their own. Every kernel computes the same
// expressions in the same order as the single image operations it stands for (products, differences, the
// clamp of a variance at 0, the division that gives 0 for a zero divisor), so the results are the same bits.
//
// krpGuidedFilterProducts: p, I, then pI, II (written): p I and I I.
// krpGuidedFilterCoefficients: meanP, meanI, box(p I), box(I I), then a, b (written); parameter float epsilon:
//     a = cov / (var + epsilon) (0 where the divisor is 0), b = meanP - a meanI, with
//     cov = box(p I) - meanP meanI and var = max(box(I I) - meanI meanI, 0).
// krpGuidedFilterCombine: box(a), I, box(b), then q (written): box(b) + box(a) I.
//
// krpGuidedFilterCovariance, the per-pixel 3x3 solve of the colour-guided filter. Bound images: S00, S01, S02,
// S11, S12, S22 (the guide covariances), cov0, cov1, cov2, then a0, a1, a2 (written). Parameter: float
// epsilon. At every pixel (a0, a1, a2) = (S + epsilon Id)^-1 (cov0, cov1, cov2), S the symmetric matrix of
// the Sjk.

#include "krpMatchingKernels.h"

namespace KRP::Kernels {
extern ProgramSource const krpGuidedFilterProducts_rpp;
extern ProgramSource const krpGuidedFilterCoefficients_rpp;
extern ProgramSource const krpGuidedFilterCombine_rpp;
extern ProgramSource const krpGuidedFilterCovariance_rpp;
} // namespace KRP::Kernels

namespace KRP::GuidedFilter::Detail {

// a = (S + epsilon Id)^-1 cov for the upper triangle s = (S00, S01, S02, S11, S12, S22), solved in double
// through the adjugate. Where the system is singular or a value is not a number, a = 0 (no linear part: the
// filter falls back to the local mean there).
void SolveCovariance(float const s[6], float const cov[3], float epsilon, float a[3]);

// Registers the kernels with the framework (once).
void RegisterGuidedFilterKernels();

} // namespace KRP::GuidedFilter::Detail
