// What a plug-in settles on first use, in a process of its own: the message registry, filled by the
// first Initialise of many at once, and the multi-threading switch, with ZELKOR_DISABLE_MP set (to an
// empty value) before the first multi-threader.
#include "base/zkException.h"
#include "base/zkExceptionStack.h"
#include "base/zkExceptionTemplate.h"
#include "base/zkMultiThreader.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <atomic>
#include <thread>
#include <vector>

namespace {

const bool kSwitchedOff = setenv("ZELKOR_DISABLE_MP", "", 1) == 0;

struct Probe : Zelkor::Thread::Forker<Probe> {
    void look()
    {
        ++calls;
        thread = std::this_thread::get_id();
        procs = mtGetNProcs();
        id = mtGetProcID();
    }
    int calls = 0;
    std::thread::id thread;
    int procs = -1;
    int id = -1;
};

} // namespace

TEST(FirstUse, InitialiseFromManyThreadsAtOnceFillsTheRegistryOnce)
{
    ASSERT_FALSE(Zelkor::Errors::alreadyInitialised());
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            try {
                Zelkor::Errors::Initialise();
                if (!Zelkor::Errors::hasTemplate(Zelkor::Errors::kInterrupted))
                    failures.fetch_add(1);
            } catch (...) {
                failures.fetch_add(1);
            }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(Zelkor::Exceptions::Stack::snapshot().size(), 0u); // nothing failed on the way
    EXPECT_EQ(Zelkor::Exceptions::OutOfRange("unknown()", "f", 1, "x").getErrorString().getMessage(),
              "'x' out of range");
}

TEST(MultiThreaderSwitchedOff, EveryForkRunsInlineOnce)
{
    ASSERT_TRUE(kSwitchedOff);
    Probe probe;
    EXPECT_FALSE(Zelkor::Thread::MultiThreader::multiProcessingEnabled());
    probe.forkMember(&Probe::look);
    EXPECT_EQ(probe.calls, 1);
    EXPECT_EQ(probe.thread, std::this_thread::get_id());
    EXPECT_EQ(probe.procs, 1);
    EXPECT_EQ(probe.id, 0);
    EXPECT_EQ(probe.mtGetNProcs(), 1);
    EXPECT_FALSE(probe.running());

    // Later changes of the environment do not matter: the switch is settled once.
    unsetenv("ZELKOR_DISABLE_MP");
    Probe later;
    EXPECT_FALSE(Zelkor::Thread::MultiThreader::multiProcessingEnabled());
}

TEST(MultiThreaderSwitchedOff, InlineFailuresAreStillConverted)
{
    Zelkor::Errors::Initialise();
    struct Failing : Zelkor::Thread::Forker<Failing> {
        void work() { throw Zelkor::Exceptions::BadValue("unknown()", "f", 1, "x"); }
    } failing;
    EXPECT_THROW(failing.forkMember(&Failing::work), Zelkor::Exceptions::Thread::ThreadFailed);
    EXPECT_STREQ(Zelkor::Exceptions::Stack::GetStackTop().className, "BadValue");
}
