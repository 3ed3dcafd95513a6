/*
 * Pins the generator to known values, so that a change in its arithmetic shows up at once. The
 * caller's state is advanced in place.
 */
#include "base/zkRandom.h"

#include <gtest/gtest.h>

TEST(Random, KnownSequences)
{
    unsigned int state = 0;
    const int expected[] = {220, 613, 21791, 22173, 11738};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(Zkrand_r(&state), expected[i]) << "call " << i;
        if (i == 0) {
            EXPECT_EQ(state, 3554416254u);
        }
    }
    unsigned int one = 1;
    EXPECT_EQ(Zkrand_r(&one), 25470);
    EXPECT_EQ(one, 2524885223u);

    unsigned int viaUpdate = 12345;
    unsigned int viaRand = 12345;
    ZkUpdateSeed(&viaUpdate);
    Zkrand_r(&viaRand);
    EXPECT_EQ(viaUpdate, 2802067423u);
    // Updating the seed and drawing a number must advance the state equally.
    EXPECT_EQ(viaRand, viaUpdate);
}

TEST(Random, ProcessWideStateStartsAtZeroAndResultsStayIn15Bits)
{
    // Relies on no earlier draw from the process-wide state in this program.
    EXPECT_EQ(Zkrand(), 220);
    EXPECT_EQ(Zkrand(), 613);
    Zksrand(1);
    EXPECT_EQ(Zkrand(), 25470);
    unsigned int state = 77;
    for (int i = 0; i < 100000; ++i) {
        const int value = Zkrand_r(&state);
        ASSERT_GE(value, 0);
        ASSERT_LE(value, 32767);
    }
}
