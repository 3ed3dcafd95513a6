// std::exp of many float values at once, with the C library's bits, in a loop that vectorises.

#include "krpExponentials.h"

#include "krpVectorClones.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace KRP::Common::Detail {

namespace {

// 2^(i/32) for i < 32 as the bits of a double, less i/32 in the exponent field, so that adding k << 47 for a
// k that is i mod 32 gives 2^(k/32).
struct PowersOfTwo {
    std::uint64_t bits[32];
    PowersOfTwo()
    {
        for (std::uint64_t i = 0; i < 32; ++i) {
            double const power = std::exp2(static_cast<double>(i) / 32.0);
            std::uint64_t b;
            std::memcpy(&b, &power, sizeof b);
            bits[i] = b - (i << 52) / 32;
        }
    }
};

PowersOfTwo const kPowersOfTwo;

} // namespace

// x = (k + r) ln 2 / 32 with k whole and |r| <= 1/2; exp(x) = 2^(k/32) p(r) with a cubic p, in double, rounded
// once to float: the C library's single-precision exponential takes the same steps, so the bits are its own.
// Below the smallest argument whose exponential rounds to a nonzero float, and for NaN, the result is 0.
KRP_VECTOR_CLONES void Exponentials(float* values, int count)
{
    constexpr float kUnderflow = -0x1.9fe368p6f;
    constexpr double kToSteps = 0x1.71547652b82fep+0 * 32;
    constexpr double kRound = 0x1.8p+52; // adding and subtracting it rounds to a whole number
    constexpr double kC0 = 0x1.c6af84b912394p-5 / 32 / 32 / 32;
    constexpr double kC1 = 0x1.ebfce50fac4f3p-3 / 32 / 32;
    constexpr double kC2 = 0x1.62e42ff0c52d6p-1 / 32;
    std::uint64_t const* const powers = kPowersOfTwo.bits;
    for (int k = 0; k < count; ++k) {
        float const v = values[k];
        bool const under = !(v >= kUnderflow); // NaN too
        double const z = kToSteps * static_cast<double>(under ? 0.0f : v);
        double shifted = z + kRound;
        std::uint64_t steps;
        std::memcpy(&steps, &shifted, sizeof steps);
        shifted -= kRound;
        double const r = z - shifted;
        std::uint64_t const scaleBits = powers[steps % 32] + (steps << 47);
        double scale;
        std::memcpy(&scale, &scaleBits, sizeof scale);
        double const q = kC0 * r + kC1;
        double const r2 = r * r;
        double const y = (q * r2 + (kC2 * r + 1.0)) * scale;
        values[k] = under ? 0.0f : static_cast<float>(y);
    }
}

} // namespace KRP::Common::Detail
