#pragma once

namespace KRP::Common::Detail {

// std::exp of every value (all at most 0), in place, with the C library's bits, in a loop that vectorises; 0
// for NaN.
void Exponentials(float* values, int count);

} // namespace KRP::Common::Detail
