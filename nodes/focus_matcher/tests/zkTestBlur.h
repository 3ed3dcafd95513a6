#pragma once

// The known blur of the focus tests: a separable Gaussian over one channel of samples, edges repeated.

#include <functional>

namespace FocusTesting {

// Blurs the width x height samples that sample(x, y) gives (x, y from 0) in place by a Gaussian of standard
// deviation sigma pixels over trunc(3 sigma + 0.5) pixels each way, normalised to sum 1.
void BlurInPlace(int width, int height, float sigma, std::function<float&(int x, int y)> const& sample);

} // namespace FocusTesting
