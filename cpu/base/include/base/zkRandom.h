#pragma once

// A small portable pseudo-random generator: a 32-bit linear congruential recurrence stepped twice per
// number, giving 15-bit results (0 to 32767). Results do not depend on the platform's C library.

// Advances the caller's state by two steps and answers a number from both. Touches nothing else, so
// every worker of a fork may keep its own state.
int Zkrand_r(unsigned int* state);
// Advances the state by the same two steps without forming a number.
void ZkUpdateSeed(unsigned int* state);
// The process-wide state (0 at load), for single-threaded use.
void Zksrand(unsigned int value);
int Zkrand();
