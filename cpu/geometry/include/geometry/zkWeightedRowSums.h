#pragma once

// The taps of a separable filter along a row of floats, one tap across the whole row at a time, so that the
// compiler vectorises each (AVX2 where the processor has it, the same bits on every processor).

namespace Zelkor::Geomkit::GeomkitUtilitiesImpl {

// The first tap: sum[i] = 0 + weight * samples[i] for i in [0, count) (a product of -0 sums to +0, as from a
// sum started at 0 that the following taps add to).
void startWeightedSamples(float* __restrict sum, const float* __restrict samples, float weight, int count);

// One more tap: sum[i] += weight * samples[i] for i in [0, count).
void addWeightedSamples(float* __restrict sum, const float* __restrict samples, float weight, int count);

} // namespace Zelkor::Geomkit::GeomkitUtilitiesImpl
