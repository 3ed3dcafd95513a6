/*
 * A linear congruential generator modulo 2^32 whose draws take two steps and join bits 16 to 23 of
 * both into a number from 0 to 32767.
 */
#include "base/zkRandom.h"

#include <cstdint>

namespace {

constexpr std::uint32_t kMultiplier = 1103515245u;
constexpr std::uint32_t kIncrement = 12345u;
// Two steps at once: kMultiplier^2 and kIncrement * (kMultiplier + 1), modulo 2^32.
constexpr std::uint32_t kMultiplier2 = 0xC2A29A69u;
constexpr std::uint32_t kIncrement2 = 0xD3DC167Eu;
static_assert(kMultiplier2 == std::uint32_t(kMultiplier * kMultiplier));
static_assert(kIncrement2 == std::uint32_t(kIncrement * (kMultiplier + 1u)));

unsigned int seed = 0;

} // namespace

int Zkrand_r(unsigned int* state)
{
    const std::uint32_t s1 = std::uint32_t(*state) * kMultiplier + kIncrement;
    const std::uint32_t s2 = s1 * kMultiplier + kIncrement;
    *state = s2;
    // From state 0, s1 is 12345 and adds nothing, s2 is 0xD3DC167E and gives 0xDC, so the answer
    // is 220.
    return int((((s1 >> 16) & 0xFFu) << 7) ^ ((s2 >> 16) & 0xFFu));
}

// Moves the state on exactly as one Zkrand_r call would, without a number.
void ZkUpdateSeed(unsigned int* state) { *state = std::uint32_t(*state) * kMultiplier2 + kIncrement2; }

void Zksrand(unsigned int value) { seed = value; }

int Zkrand() { return Zkrand_r(&seed); }
