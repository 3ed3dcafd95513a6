#pragma once

// Rounding to the nearest integer, halves away from zero, without a library call on the common path: the same
// result as std::llround for every double. Magnitudes below 2^62 round inline; NaN, infinities and larger
// magnitudes (already whole numbers, or beyond the 64-bit range) go to std::llround itself.

#include <cmath>

namespace KRP::PictureBuilder::Detail {

inline long long RoundHalfAway(double x)
{
    if (!(std::fabs(x) < 0x1p62)) {
        return std::llround(x);
    }
    // The conversion truncates towards zero; x minus its whole part is exact, so the halves are seen exactly.
    auto const whole = static_cast<long long>(x);
    double const fraction = x - static_cast<double>(whole);
    return whole + (fraction >= 0.5 ? 1 : 0) - (fraction <= -0.5 ? 1 : 0);
}

} // namespace KRP::PictureBuilder::Detail
