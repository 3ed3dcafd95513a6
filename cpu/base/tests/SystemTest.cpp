/*
 * Checks the thin layer over the operating system: environment, error texts, process calls and
 * bounded printing.
 */
#include "base/zkSystem.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace Zelkor::System;

TEST(System, Environment)
{
    setenv("ZK_TEST_EMPTY", "", 1);
    std::string value = "untouched";
    // A variable set to nothing counts as found and overwrites the output, whereas an unset one
    // leaves it alone.
    EXPECT_TRUE(GetEnv("ZK_TEST_EMPTY", value));
    EXPECT_EQ(value, "");
    unsetenv("ZK_TEST_UNSET");
    value = "untouched";
    EXPECT_FALSE(GetEnv("ZK_TEST_UNSET", value));
    EXPECT_EQ(value, "untouched");
}

TEST(System, ErrorTextsAreThreadSafeAndComplete)
{
    EXPECT_EQ(StrError(ENOENT), std::strerror(ENOENT));
    EXPECT_FALSE(StrError(123456).empty());
    errno = EACCES;
    EXPECT_EQ(GetErrorStr(), std::strerror(EACCES));

    // Many threads asking for different numbers each get their own text.
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    // The expected texts are fetched before the threads start, so they cannot be mixed up
    // themselves.
    const std::string enoent = StrError(ENOENT);
    const std::string eacces = StrError(EACCES);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                // Neighbouring threads ask for different errors at the same step, so a shared
                // buffer could show up as a wrong text.
                const int error = (t + i) % 2 ? ENOENT : EACCES;
                if (StrError(error) != (error == ENOENT ? enoent : eacces))
                    wrong.fetch_add(1);
            }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(System, ProcessCalls)
{
    EXPECT_EQ(GetPID(), int(getpid()));
    Sleep(0);
    char buffer[16];
    // Each piece is capped at four characters, and 3 * 4 = 12 fits the buffer with its terminator.
    EXPECT_EQ(Snprintf(buffer, sizeof buffer, "%.4s%.4s%.4s", "Genu", "ineI", "ntel"), 12);
    EXPECT_STREQ(buffer, "GenuineIntel");
}
