#pragma once

// Rounding to the nearest integer, halves away from zero (as std::llround), of the splat's fixed-point amounts:
// a float times a whole number of 0 to 2^17. Such a product has at most 41 significant bits, so below 2^50 in
// magnitude adding a signed half to it is exact, and truncation finishes the rounding.

#include <cmath>

namespace KRP::PictureBuilder::Detail {

// x is a float times a whole number of 0 to 2^17, and below 2^50 in magnitude.
inline long long RoundHalfAway(double x)
{
    return static_cast<long long>(x + std::copysign(0.5, x));
}

} // namespace KRP::PictureBuilder::Detail
