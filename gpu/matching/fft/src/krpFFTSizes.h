#pragma once

// The padded-size tables of the backends: every number from `from` to `to` (ascending) whose only prime factors
// are those given, made at compile time.

#include <array>
#include <cstddef>
#include <initializer_list>

namespace KRP::FFT::Detail {

constexpr bool HasOnlyFactors(int n, std::initializer_list<int> primes)
{
    for (int p : primes) {
        while (n % p == 0) {
            n /= p;
        }
    }
    return n == 1;
}

// The first N such numbers, skipping `skip` (0: none); the rest of the table stays 0.
template <std::size_t N>
constexpr std::array<int, N> SmoothSizes(int from, int to, std::initializer_list<int> primes, int skip = 0)
{
    std::array<int, N> table{};
    std::size_t i = 0;
    for (int n = from; n <= to && i < N; ++n) {
        if (n != skip && HasOnlyFactors(n, primes)) {
            table[i++] = n;
        }
    }
    return table;
}

} // namespace KRP::FFT::Detail
