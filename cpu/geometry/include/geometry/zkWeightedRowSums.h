#pragma once

// The taps of a separable (or small two-dimensional) filter over a row of floats, vectorised (AVX2 where the
// processor has it, the same bits on every processor).

namespace Zelkor::Geomkit::GeomkitUtilitiesImpl {

// Every tap of a row at once: sum[i] = 0 + weights[0] * sources[0][i], then += weights[t] * sources[t][i] for t
// in [1, taps) in that order, for i in [0, count). Each sum is kept in a register over its taps (a product of -0
// sums to +0, as from a sum started at 0). taps >= 1; sum must not overlap a source.
void weightedRowSum(float* sum, const float* const* sources, const float* weights, int taps, int count);

} // namespace Zelkor::Geomkit::GeomkitUtilitiesImpl
