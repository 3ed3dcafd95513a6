/*
 * Checks that a fork runs its function once per share, that failures in workers reach the forking
 * thread, and that the work is still completed when the host grants fewer threads than asked or
 * fails. Many tests derive a small struct from Forker, let the workers record what they saw in its
 * fields, and compare those fields after forkMember returns. Workers share these fields, so they
 * are atomic, guarded by a mutex or written by one share only. Tests that alter HostThreader's
 * static members put the old values back, because other tests use them too.
 */
#include "base/zkException.h"
#include "base/zkExceptionStack.h"
#include "base/zkExceptionTemplate.h"
#include "base/zkMultiThreader.h"
#include "base/zkTembraBridge.h"

#include <Qv/Image/Thread.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace Zelkor;
using Zelkor::Thread::MultiThreader;
using Zelkor::TembraBridge::HostThreader;

namespace {

class MultiThreading : public ::testing::Test {
protected:
    // Some tests count the entries on the exception stack, so it has to start empty whatever an
    // earlier test left there.
    void SetUp() override
    {
        Errors::Initialise();
        Exceptions::Stack::stackClear();
    }
    void TearDown() override { Exceptions::Stack::stackClear(); }
};

// Splits rows among the fork's workers as the image processors do: share i of n takes rows
// [rows * i / n, rows * (i + 1) / n).
struct RowPass : Zelkor::Thread::Forker<RowPass> {
    // The vector gets its full size here because atomics can be neither copied nor moved, which
    // rules out growing it later. The counters start at zero.
    explicit RowPass(int rows) : visits(std::size_t(rows)) {}

    void rowsOf(int rows)
    {
        // Count and index are read once, so both bounds of the loop below come from the same pair.
        const int n = mtGetNProcs();
        const int i = mtGetProcID();
        {
            // The sets need the lock. The visit counters do not, being atomic.
            std::lock_guard<std::mutex> guard(lock);
            shares.insert(i);
            counts.insert(n);
        }
        // With 7 rows and 4 workers the shares are [0, 1), [1, 3), [3, 5) and [5, 7). With 1 row,
        // shares 0 to 2 are empty and share 3 takes row 0. The end of one share is the start of
        // the next, so no row is lost or taken twice.
        for (int row = rows * i / n; row < rows * (i + 1) / n; ++row)
            visits[std::size_t(row)].fetch_add(1);
    }

    std::vector<std::atomic<int>> visits;
    std::mutex lock;
    std::set<int> shares;
    std::set<int> counts;
};

// Forks a function that throws `failure` on share `failing`.
template <class Failure> struct Thrower {
    static void run(const std::vector<void*>& args)
    {
        // The order must match the pointers that forkFailing hands to mtFork: the threader first,
        // then the failing index.
        auto* threader = static_cast<MultiThreader*>(args[0]);
        const int failing = *static_cast<int*>(args[1]);
        // When the fork runs inline there is a single share, so the failure is raised whatever
        // index was asked for.
        if (threader->mtGetProcID() == failing || threader->mtGetNProcs() == 1)
            Failure::raise();
    }
};
struct RaiseBadValue {
    static void raise() { throw Exceptions::BadValue("unknown()", "worker", 11, "radius"); }
};
struct RaiseOutOfMemory {
    static void raise() { throw Exceptions::OutOfMemory("unknown()", "worker", 12, 64.0, "Image allocation"); }
};
struct RaiseBadAlloc {
    static void raise() { throw std::bad_alloc(); }
};
struct RaiseInterrupted {
    static void raise() { throw Exceptions::Interrupted("unknown()", "worker", 13); }
};
struct RaiseOther {
    static void raise() { throw 42; }
};

template <class Failure> void forkFailing(MultiThreader& threader, int failing)
{
    // The 2 says how many of the pointers after it go into the argument vector. The address of the
    // by-value parameter stays valid because the fork ends before this function returns.
    threader.mtFork(&Thrower<Failure>::run, 2, &threader, &failing);
}

} // namespace

TEST_F(MultiThreading, RowsAreSplitOverEveryWorkerOnce)
{
    // A single row leaves most shares empty on a machine with several processors, yet each worker
    // must still be called and report its index.
    for (int rows : {1080, 7, 1}) {
        RowPass pass(rows);
        const int n = pass.mtGetNProcs();
        pass.forkMember(&RowPass::rowsOf, &rows);
        EXPECT_EQ(std::count_if(pass.visits.begin(), pass.visits.end(), [](auto& v) { return v.load() == 1; }), rows);
        // A one-element set means that the workers all saw the same count, the one the instance
        // reported before the fork.
        EXPECT_EQ(pass.counts, std::set<int>{n});
        EXPECT_EQ(int(pass.shares.size()), n);
        EXPECT_FALSE(pass.running());
        EXPECT_EQ(pass.status(), MultiThreader::kNoFailure);
    }
}

TEST_F(MultiThreading, RunsOnTheHostsWorkersWhileRunning)
{
    // A fork with one processor does not use a spawned worker, so the checks below would not
    // apply.
    if (Qv::Image::Thread::numCPUs() < 2)
        GTEST_SKIP() << "one processor";
    struct Probe : Zelkor::Thread::Forker<Probe> {
        void look()
        {
            // Several workers append at once, so the vector needs the lock. running() has to be
            // sampled in here, as it is true only during the fork.
            std::lock_guard<std::mutex> guard(lock);
            seen.push_back({running(), Zelkor::Thread::IsInSpawnedThread(), std::this_thread::get_id()});
        }
        struct Seen {
            bool running;
            bool worker;
            std::thread::id id;
        };
        std::mutex lock;
        std::vector<Seen> seen;
    } probe;
    probe.forkMember(&Probe::look);
    ASSERT_EQ(int(probe.seen.size()), probe.mtGetNProcs());
    for (const auto& s : probe.seen) {
        EXPECT_TRUE(s.running);
        EXPECT_TRUE(s.worker);
    }
    // The spawned mark belongs to the workers and must not stick to the thread that forked them.
    EXPECT_FALSE(Zelkor::Thread::IsInSpawnedThread());
}

TEST_F(MultiThreading, ADisabledInstanceRunsInlineOnce)
{
    RowPass pass(10);
    // The switch belongs to this instance alone. The single inline share then covers all 10 rows,
    // as 10 * 0 / 1 is 0 and 10 * 1 / 1 is 10.
    pass.enabled = false;
    int rows = 10;
    pass.forkMember(&RowPass::rowsOf, &rows);
    EXPECT_EQ(pass.counts, std::set<int>{1});
    EXPECT_EQ(pass.shares, std::set<int>{0});
    EXPECT_EQ(pass.mtGetNProcs(), 1);
    EXPECT_EQ(pass.mtGetProcID(), 0);
    EXPECT_EQ(std::count_if(pass.visits.begin(), pass.visits.end(), [](auto& v) { return v.load() == 1; }), 10);
}

TEST_F(MultiThreading, NestedForksRunInlineAndPassFailuresOut)
{
    if (Zelkor::Thread::GetAvailableProcs() < 2)
        GTEST_SKIP() << "one processor: no fork runs on a worker";
    struct Outer : Zelkor::Thread::Forker<Outer> {
        void work()
        {
            // Each outer worker has its own inner pass, so only the merging of results into the
            // outer struct needs the outer lock.
            RowPass inner(4);
            int rows = 4;
            inner.forkMember(&RowPass::rowsOf, &rows);
            std::lock_guard<std::mutex> guard(lock);
            innerCounts.insert(inner.counts.begin(), inner.counts.end());
            innerNested = innerNested && inner.nested();
            // A nested failure reaches this worker unchanged.
            MultiThreader failing;
            try {
                // The nested fork is inline and has one share, so the failure is raised here. If
                // it arrived as ThreadFailed, this catch would miss it and the outer fork would
                // fail as well.
                forkFailing<RaiseBadValue>(failing, 0);
            } catch (Exceptions::BadValue&) {
                ++unchanged;
            }
        }
        std::mutex lock;
        std::set<int> innerCounts;
        bool innerNested = true;
        int unchanged = 0;
    } outer;
    outer.forkMember(&Outer::work);
    EXPECT_EQ(outer.innerCounts, std::set<int>{1});
    EXPECT_TRUE(outer.innerNested);
    // One catch per outer worker, so the total also shows that each of them ran.
    EXPECT_EQ(outer.unchanged, outer.mtGetNProcs());
    EXPECT_EQ(outer.status(), MultiThreader::kNoFailure);
}

TEST_F(MultiThreading, WorkerFailuresComeBackAfterTheJoin)
{
    // One kind of failure: how to fork it, whether it should come out as OutOfMemory or as
    // ThreadFailed, and the class and message expected in the second stack entry.
    struct Case {
        const char* name;
        void (*fork)(MultiThreader&, int);
        bool outOfMemory;
        const char* recordedClass;
        std::string recordedMessage;
    };
    const Case cases[] = {
        {"bad value", &forkFailing<RaiseBadValue>, false, "BadValue", "'radius' is a bad value."},
        {"interrupted", &forkFailing<RaiseInterrupted>, false, "Interrupted", "Interrupted."},
        {"out of memory", &forkFailing<RaiseOutOfMemory>, true, "OutOfMemory",
         "'Image allocation' failed to allocate 64 bytes"},
        {"std::bad_alloc", &forkFailing<RaiseBadAlloc>, true, "OutOfMemory",
         "Failed to allocate 'caught std::bad_alloc' bytes"},
        {"anything else", &forkFailing<RaiseOther>, false, "ThreadFailed", "'unknown' failed"},
    };
    for (const Case& c : cases) {
        // Clearing for each case makes the entry count below stand for this case alone.
        Exceptions::Stack::stackClear();
        MultiThreader threader;
        // The last share fails. On one processor this is share 0, the inline one.
        const int last = threader.mtGetNProcs() - 1;
        try {
            c.fork(threader, last);
            ADD_FAILURE() << c.name << ": nothing thrown";
        } catch (Exceptions::OutOfMemory& failure) {
            EXPECT_TRUE(c.outOfMemory) << c.name;
            EXPECT_EQ(failure.getErrorString().getMessage(), "Failed to allocate memory");
        } catch (Exceptions::Thread::ThreadFailed& failure) {
            EXPECT_FALSE(c.outOfMemory) << c.name;
            EXPECT_EQ(failure.getErrorString().getMessage(), "'thread failed' failed");
        }
        // Once the failure has been thrown the instance is back to reporting none.
        EXPECT_EQ(threader.status(), MultiThreader::kNoFailure) << c.name;
        const auto entries = Exceptions::Stack::snapshot().at(0);
        ASSERT_EQ(entries.size(), 2u) << c.name;
        EXPECT_STREQ(entries.at(1).className, c.recordedClass) << c.name;
        EXPECT_EQ(entries.at(1).getMessage(), c.recordedMessage) << c.name;
        EXPECT_STREQ(entries.at(1).file, "Base/src/zkMultiThreader") << c.name;
    }
}

TEST_F(MultiThreading, EveryOtherWorkerFinishesWhenOneFails)
{
    struct HalfFailing : Zelkor::Thread::Forker<HalfFailing> {
        void work()
        {
            // Share 0 exists for any worker count, so there is always one failure. With a single
            // processor, 0 shares finish, which still equals the count minus 1.
            if (mtGetProcID() == 0)
                throw Exceptions::AssertionFailed("unknown()", "w", 1, "first");
            finished.fetch_add(1);
        }
        std::atomic<int> finished{0};
    } half;
    EXPECT_THROW(half.forkMember(&HalfFailing::work), Exceptions::Thread::ThreadFailed);
    // The number is exact only because the fork waits for the remaining workers before it throws.
    EXPECT_EQ(half.finished.load(), half.mtGetNProcs() - 1);
}

TEST_F(MultiThreading, ForkerPassesArgumentsInPlace)
{
    struct Args : Zelkor::Thread::Forker<Args> {
        void five(int a, double b, const std::string& c, int* d, bool e)
        {
            // The string is shared and has no lock, so a single share writes it.
            if (mtGetProcID() == 0)
                result = std::to_string(a) + "/" + std::to_string(b) + "/" + c + "/" + std::to_string(*d) + "/" +
                         (e ? "yes" : "no");
        }
        // Being virtual, this also covers forking through a pointer to a virtual member.
        virtual void twice(int a) { total.fetch_add(a); }
        std::string result;
        std::atomic<int> total{0};
    } args;
    int a = 3;
    double b = 0.5;
    std::string c = "text";
    int value = 9;
    int* d = &value;
    bool e = true;
    // Each argument is given as the address of the caller's variable, so these variables must
    // outlive the fork. For the pointer parameter that means the address of d itself, not the
    // address it holds.
    args.forkMember(&Args::five, &a, &b, &c, &d, &e);
    EXPECT_EQ(args.result, "3/0.500000/text/9/yes");
    args.forkMember(&Args::twice, &a);
    // Each worker adds 3 once, so 4 workers give 12.
    EXPECT_EQ(args.total.load(), 3 * args.mtGetNProcs());

    // The same through mtFork and a Caller, as the spelled-out form.
    void (Args::*method)(int) = &Args::twice;
    // The argument addresses in parameter order, one for the single int that Caller1 passes on.
    void* pointers[] = {&a};
    // The fork above left its sum here, which would otherwise double the result.
    args.total = 0;
    // forkStatic is given three pointers in this order: the object, the member pointer and the
    // argument array. The member pointer needs a named variable because its address is what is
    // passed.
    args.mtFork(&Args::Caller1<int>::forkStatic, 3, &args, &method, &pointers);
    EXPECT_EQ(args.total.load(), 3 * args.mtGetNProcs());
}

TEST_F(MultiThreading, ForkWithNoArgumentsGetsAnEmptyVector)
{
    // Static, because the lambda must stay without captures to convert to a plain function
    // pointer.
    static std::atomic<int> emptyCalls{0};
    MultiThreader threader;
    // Disabled, the fork makes exactly one call, so the expected count does not depend on the
    // machine.
    threader.enabled = false;
    // The count of 0 decides the size of the vector, so the trailing pointer does not end up in
    // it.
    threader.mtFork(
        [](const std::vector<void*>& args) {
            if (args.empty())
                emptyCalls.fetch_add(1);
        },
        0, &threader);
    EXPECT_EQ(emptyCalls.load(), 1);
}

TEST_F(MultiThreading, BridgeRunsEveryShareOnceAlsoFromAWorker)
{
    struct Counter {
        // A member initialiser cannot use parentheses directly, and braces would mean a list
        // holding the value 6 instead of six counters.
        std::vector<std::atomic<int>> hits = std::vector<std::atomic<int>>(6);
        std::atomic<int> wrongIndex{0};
    } counter;
    const auto work = [](unsigned index, unsigned count, void* data) {
        auto* c = static_cast<Counter*>(data);
        c->hits[index].fetch_add(1);
        // The index kept for the thread must agree with the one passed in, also when several
        // shares run one after another on the same thread.
        if (HostThreader::GetThreadIndex() != int(index) || count != 6)
            c->wrongIndex.fetch_add(1);
    };
    HostThreader::multiThread(work, 6, &counter);
    for (auto& h : counter.hits)
        EXPECT_EQ(h.load(), 1);

    // From inside a worker of this bridge the shares run on that worker, never skipped.
    struct Outer {
        Counter* counter;
        void (*work)(unsigned, unsigned, void*);
    } outer{&counter, work};
    HostThreader::multiThread(
        [](unsigned index, unsigned, void* data) {
            auto* o = static_cast<Outer*>(data);
            // Only share 0 starts the inner run, so each counter rises by exactly one, from 1 to
            // 2.
            if (index == 0)
                HostThreader::multiThread(o->work, 6, o->counter);
        },
        2, &outer);
    for (auto& h : counter.hits)
        EXPECT_EQ(h.load(), 2);
    EXPECT_EQ(counter.wrongIndex.load(), 0);

    std::atomic<int> single{0};
    HostThreader::multiThread(
        [](unsigned index, unsigned count, void* data) {
            if (index == 0 && count == 1)
                static_cast<std::atomic<int>*>(data)->fetch_add(1);
        },
        1, &single);
    EXPECT_EQ(single.load(), 1);
}

TEST_F(MultiThreading, OneCountPerForkWhenTheHostGrantsFewerProcessors)
{
    // The processor count is static and shared with the other tests, so it is put back below.
    const int saved = HostThreader::_nProcsAvailable.load();
    HostThreader::_nProcsAvailable = Qv::Image::Thread::numCPUs() + 5; // more than the host grants
    RowPass pass(100);
    int rows = 100;
    pass.forkMember(&RowPass::rowsOf, &rows);
    HostThreader::_nProcsAvailable = saved;
    EXPECT_EQ(std::count_if(pass.visits.begin(), pass.visits.end(), [](auto& v) { return v.load() == 1; }), 100);
    // Workers must see the granted count, not the requested one. If 4 were granted and they
    // divided by 9, the last share would end at 100 * 4 / 9 = 44 and rows 44 to 99 would never be
    // visited.
    EXPECT_EQ(pass.counts, std::set<int>{Qv::Image::Thread::numCPUs()});
}

TEST_F(MultiThreading, SharesTheHostDidNotRunRunOnTheForkingThread)
{
    struct Failing {
        static void spawnThrows(TembraBridge::WorkFunction, unsigned, void*) { throw std::bad_alloc(); }
        // Starts one worker only, then the wait fails while it may still run.
        static void spawnOne(TembraBridge::WorkFunction work, unsigned count, void* data)
        {
            Qv::Image::Thread::spawn(work, std::min(count, 1u), data);
        }
        static void waitThrows(void*) { throw std::runtime_error("wait failed"); }
    };
    const HostThreader::HostThreads saved = HostThreader::_hostThreads;
    // In the first case no worker starts. In the second, one share may be running on a worker
    // while the forking thread takes over the rest, so a share must not be claimed twice.
    const HostThreader::HostThreads failures[] = {
        {&Failing::spawnThrows, saved.wait},
        {&Failing::spawnOne, &Failing::waitThrows},
    };
    for (const auto& host : failures) {
        HostThreader::_hostThreads = host;
        RowPass pass(1080);
        int rows = 1080;
        pass.forkMember(&RowPass::rowsOf, &rows);
        // The real functions go back before the checks, so that nothing after this point uses the
        // failing ones.
        HostThreader::_hostThreads = saved;
        EXPECT_EQ(std::count_if(pass.visits.begin(), pass.visits.end(), [](auto& v) { return v.load() == 1; }), 1080);
        EXPECT_EQ(int(pass.shares.size()), pass.mtGetNProcs());
    }
    Qv::Image::Thread::wait(&TembraBridge::gThreadGubbins); // the one spawned worker has returned
}

TEST(MultiThreadingBridge, SetNumProcsIsLimitedByTheHost)
{
    const int saved = HostThreader::_nProcsAvailable.load();
    // Requests are clamped at both ends: 0 is raised to 1, and 1 << 20 is lowered to the number of
    // processors.
    HostThreader::SetNumProcs(0);
    EXPECT_EQ(HostThreader::_nProcsAvailable.load(), 1);
    HostThreader::SetNumProcs(1 << 20);
    EXPECT_EQ(HostThreader::_nProcsAvailable.load(), HostThreader::GetNumCPUs());
    HostThreader::_nProcsAvailable = saved;
}

TEST(MultiThreadingBridge, OutsizeImageCheck)
{
    using Zelkor::TembraBridge::TembraBridgeOutsizeImageCheck;
    struct Case {
        int width, height;
        bool outsize;
    };
    // The limit applies to the product: 8192 * 8192 = 67108864 still passes and one more row does
    // not. A zero product passes whatever the other side is, and a negative product counts as
    // outsize.
    for (const Case& c : {Case{8192, 8192, false}, Case{8192, 8193, true}, Case{0, 100000, false},
                          Case{1, -1, true}, Case{-1, 0, false}, Case{-1, 1, true}})
        EXPECT_EQ(TembraBridgeOutsizeImageCheck(c.width, c.height), c.outsize) << c.width << " x " << c.height;
}
