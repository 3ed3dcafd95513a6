#pragma once

namespace Zelkor::Geomkit {

// The directions of count vectors (x[i], y[i]) in [0, 2 pi): std::atan2(y, x), plus 2 pi where that is
// negative, within 5e-7 radians (a polynomial on the first octant, without a library call per vector, so
// the loop is vectorised). The zero vector has direction 0. out may not alias the inputs.
void fullAngles(const float* y, const float* x, float* out, int count);

} // namespace Zelkor::Geomkit
