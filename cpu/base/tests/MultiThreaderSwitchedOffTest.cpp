// Runs with ZELKOR_DISABLE_MP set (to an empty value) before the first multi-threader of the process.
#include "base/zkException.h"
#include "base/zkExceptionStack.h"
#include "base/zkExceptionTemplate.h"
#include "base/zkMultiThreader.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

namespace {

// setenv returns 0 on success, and the first test asserts this flag. As a namespace-scope constant
// it is initialised ahead of the test bodies, so the variable is in place before they build a
// threader.
const bool kSwitchedOff = setenv("ZELKOR_DISABLE_MP", "", 1) == 0;

struct Probe : Zelkor::Thread::Forker<Probe> {
    void look()
    {
        // These plain fields are written without a lock, which holds only because the switched-off
        // fork runs this once, on the calling thread.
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
    // The caller gets ThreadFailed even though no worker was involved, while the top of the
    // exception stack still names the BadValue that was thrown.
    EXPECT_THROW(failing.forkMember(&Failing::work), Zelkor::Exceptions::Thread::ThreadFailed);
    EXPECT_STREQ(Zelkor::Exceptions::Stack::GetStackTop().className, "BadValue");
}
