// Steps of parallel parts in one region: every part starts after all parts of the steps before it, with threads
// and without, and a failing part ends the region with its exception instead of leaving the others waiting.

#include "krpRunInSteps.h"

#include "KRP/Parallel/Parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace KRP::NLTDE::Detail {
namespace {

// Steps of every width the solver gives (one run, a few, more than the threads) and steps with no parts.
std::vector<int> const kCounts{1, 8, 0, 37, 3, 0, 0, 64, 1, 16};

// Runs the steps; each part records whether every part of the earlier steps had finished when it started.
void ExpectStepsInOrder()
{
    std::unique_ptr<std::atomic<int>[]> finished(new std::atomic<int>[kCounts.size()]);
    for (std::size_t s = 0; s < kCounts.size(); ++s) {
        finished[s] = 0;
    }
    std::atomic<int> early{0};
    RunInSteps(kCounts, [&](std::size_t step, int part) {
        ASSERT_LT(part, kCounts[step]);
        for (std::size_t s = 0; s < step; ++s) {
            if (finished[s].load() != kCounts[s]) {
                ++early;
            }
        }
        ++finished[step];
    });
    EXPECT_EQ(early.load(), 0);
    for (std::size_t s = 0; s < kCounts.size(); ++s) {
        EXPECT_EQ(finished[s].load(), kCounts[s]) << "step " << s;
    }
}

TEST(RunInSteps, StartsEveryPartAfterTheStepsBeforeIt)
{
    for (int round = 0; round < 20; ++round) {
        ExpectStepsInOrder();
    }
}

TEST(RunInSteps, RunsThePartsInOrderOnOneThread)
{
    bool const threading = KRP::Parallel::ThreadingEnabled();
    KRP::Parallel::SetThreadingEnabled(false);
    std::vector<std::pair<std::size_t, int>> order;
    RunInSteps(kCounts, [&](std::size_t step, int part) { order.emplace_back(step, part); });
    KRP::Parallel::SetThreadingEnabled(threading);
    std::vector<std::pair<std::size_t, int>> expected;
    for (std::size_t s = 0; s < kCounts.size(); ++s) {
        for (int p = 0; p < kCounts[s]; ++p) {
            expected.emplace_back(s, p);
        }
    }
    EXPECT_EQ(order, expected);
}

// A part that throws (a device failing a launch) ends the region: the exception reaches the caller, the parts of
// its step's later steps never start, and the threads waiting for its step return.
TEST(RunInSteps, EndsWithTheExceptionOfAFailingPart)
{
    for (bool const threading : {true, false}) {
        SCOPED_TRACE(threading ? "threads" : "one thread");
        bool const before = KRP::Parallel::ThreadingEnabled();
        KRP::Parallel::SetThreadingEnabled(threading);
        std::atomic<int> later{0};
        EXPECT_THROW(RunInSteps({8, 16, 8},
                                [&](std::size_t step, int part) {
                                    if (step == 1 && part == 5) {
                                        throw std::runtime_error("launch failed");
                                    }
                                    if (step == 2) {
                                        ++later;
                                    }
                                }),
                     std::runtime_error);
        KRP::Parallel::SetThreadingEnabled(before);
        EXPECT_EQ(later.load(), 0);
    }
}

} // namespace
} // namespace KRP::NLTDE::Detail
