/*
 * Checks the pieces that decide how work is split over CPU threads: the parser for on/off
 * switches, the division of a range into parts, the task runner, and a reduction kernel run with
 * and without threading. The reduction test flips a global threading setting and has to switch it
 * back on, or later tests in the same process would run single-threaded.
 */
#include "../src/krpEnvironment.h"
#include "TestImages.h"
#include "TestKernels.h"

#include "KRP/Compute/HostDevice.h"
#include "KRP/JIT/KernelExecutionContext.h"
#include "KRP/Parallel/Parallel.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstring>
#include <vector>

namespace {

using namespace KRP;
using namespace KRP::TestImages;

// KRP_SINGLE_THREADED and KRP_STRICT_KERNEL_VARIANTS: a misspelt value must not silently switch them on.
TEST(Parallel, EnvironmentSwitchesTakeOnlyKnownWords)
{
    struct Case {
        char const* text;
        bool on;
        bool recognised;
    };
    for (Case const c : {Case{"1", true, true}, Case{" TRUE ", true, true}, Case{"yes", true, true},
                         Case{"On", true, true}, Case{"", false, true}, Case{"0", false, true},
                         Case{"false", false, true}, Case{"no", false, true}, Case{"OFF", false, true},
                         Case{"2", false, false}, Case{"enable", false, false}, Case{"-1", false, false}}) {
        // Starts as the opposite of the expected answer, so the check below fails if ParseSwitch
        // leaves the flag unwritten.
        bool recognised = !c.recognised;
        EXPECT_EQ(Detail::ParseSwitch(c.text, &recognised), c.on) << '"' << c.text << '"';
        EXPECT_EQ(recognised, c.recognised) << '"' << c.text << '"';
    }
}

TEST(Parallel, DivideRangeCoversTheRangeInOrder)
{
    struct Case {
        std::int64_t begin, end;
        int count;
    };
    // These cover an uneven split, fewer elements than parts, a negative start, an empty range and
    // a reversed one. For {3, 1, 2} both parts must be empty and sit at 3.
    for (Case const c : {Case{0, 10, 3}, Case{5, 6, 4}, Case{-7, 100, 8}, Case{0, 0, 2}, Case{3, 1, 2}}) {
        std::int64_t next = c.begin;
        for (int i = 0; i < c.count; ++i) {
            auto const [first, last] = Parallel::DivideRange(c.begin, c.end, i, c.count);
            // Each part must start where the previous one ended, which rules out gaps and
            // overlaps.
            EXPECT_EQ(first, next);
            EXPECT_LE(first, last);
            // No part may exceed the length divided by the count, rounded up: for {0, 10, 3} that
            // is (10 + 2) / 3 = 4, for {5, 6, 4} it is 1.
            EXPECT_LE(last - first, (std::max<std::int64_t>(0, c.end - c.begin) + c.count - 1) / c.count);
            next = last;
        }
        EXPECT_EQ(next, std::max(c.begin, c.end));
    }
    // An index past the last part, or a count of zero, yields {0, 0} instead of a division by
    // zero.
    EXPECT_EQ(Parallel::DivideRange(0, 10, 3, 3), (std::pair<std::int64_t, std::int64_t>{0, 0}));
    EXPECT_EQ(Parallel::DivideRange(0, 10, 0, 0), (std::pair<std::int64_t, std::int64_t>{0, 0}));
}

TEST(Parallel, RunTasksRunsEachTaskOnceAndPassesExceptionsOn)
{
    // The counters start at zero and are atomic because tasks may run on several threads at once.
    // Reading them straight after the call relies on RunTasks returning only when its tasks are
    // done.
    std::vector<std::atomic<int>> runs(1000);
    Parallel::RunTasks(runs.size(), [&runs](std::size_t i) { runs[i].fetch_add(1); });
    for (std::atomic<int> const& r : runs)
        ASSERT_EQ(r.load(), 1);
    EXPECT_THROW(Parallel::RunTasks(50, [](std::size_t i) {
                     if (i == 17)
                         throw std::runtime_error("task 17");
                 }),
                 std::runtime_error);
    auto& host = dynamic_cast<Compute::Host::Device&>(CPU());
    EXPECT_GE(host.threader().threadCount(), 1u);
}

TEST(Parallel, SingleThreadedLaunchesGiveTheSameReduction)
{
    TestKernels::RegisterTestKernels();
    Image::Image const image = MakeFloat({0, 0, 401, 211}, 4);
    // Values from 1 down to 1/1034 make the float sum depend on the order of additions, so a split
    // that varied with the thread count would show up in the last bits.
    Fill(image, [](int x, int y, int c) { return 1.0f / float(1 + x + 3 * y + c); });
    // Builds a fresh launch each time, so no total carries over from one run to the next. Images
    // are bound before iterate, and the total is read after it.
    auto sum = [&image] {
        std::vector<Image::Image const*> images{&image};
        JIT::KernelExecutionContext launch(JIT::Kernel::Make(CPU().context(), TestKernels::sum_rpp, images, {}, 1));
        launch.setImageParamBindings(images);
        launch.iterate(CPU(), {});
        std::array<float, 4> total{};
        launch.getParamData({"", TestKernels::kTotal}, total.data(), 16, 16);
        return total;
    };
    std::array<float, 4> const parallel = sum();
    Parallel::SetThreadingEnabled(false);
    EXPECT_EQ(Parallel::ThreadCount(), 1u);
    std::array<float, 4> const serial = sum();
    Parallel::SetThreadingEnabled(true);
    // Compares bits, not values within a tolerance: the serial run must add in the same grouping
    // as the parallel one.
    EXPECT_EQ(std::memcmp(parallel.data(), serial.data(), sizeof parallel), 0);
}

} // namespace
