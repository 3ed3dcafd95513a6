/*
 * Checks how a multi-pass job shares its rows among threads and in what order its hooks run.
 * processMP runs preSampleMP once, then preThreadMP, sampleMP and postThreadMP for each pass, and
 * finally postSampleMP. Each sampleMP call narrows the full row range to its own share through
 * getMPRange, so the visit counters expose rows that are skipped or done twice. An interruption
 * ends the run early without an exception, whereas a failure in a worker is thrown out of
 * processMP.
 */
#include "imaging/zkMultiProcessor.h"

#include <base/zkException.h>
#include <base/zkExceptionStack.h>
#include <base/zkExceptionTemplate.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace {

class MultiProcessor : public ::testing::Test {
protected:
    void SetUp() override { Zelkor::Errors::Initialise(); }
    // Clearing the stack after each test keeps entries left by a thrown exception from reaching
    // the next one.
    void TearDown() override { Zelkor::Exceptions::Stack::stackClear(); }
};

// Writes each row of its pass once, logging the hooks it runs.
struct RowWriter : ZkMultiProcessor {
    // Atomics can be neither copied nor moved, so the vector has to be built at its final size and
    // must not grow afterwards. Its size comes from the parameter, as the member rows is
    // initialised later.
    explicit RowWriter(int rows) : visits(std::size_t(rows)), rows(rows) {}

    void preSampleMP() override { log("pre"); }
    void preThreadMP() override { log("thread " + std::to_string(sampleCall)); }
    void sampleMP() override
    {
        int lo = 0, hi = rows;
        getMPRange(lo, hi);
        for (int row = lo; row < hi; ++row) {
            // Only the worker whose share holds this row raises the flag. The loop does not poll
            // it, so the remaining rows of the share are still written, and the stop takes effect
            // once sampleMP has returned.
            if (interruptAtRow >= 0 && row == interruptAtRow && interruptor)
                interruptor->stopped = 1;
            visits[std::size_t(row)].fetch_add(1);
        }
    }
    void postThreadMP() override { log("post thread " + std::to_string(sampleCall)); }
    void postSampleMP() override { log("post"); }

    void log(const std::string& event)
    {
        // The lock makes log usable from any thread, since a vector must not be appended to from
        // two threads at once.
        std::lock_guard<std::mutex> guard(lock);
        events.push_back(event);
    }
    int visitedOnce() const
    {
        int count = 0;
        for (const auto& v : visits)
            count += v.load() == 1;
        return count;
    }

    std::vector<std::atomic<int>> visits;
    int rows;
    int interruptAtRow = -1;
    std::mutex lock;
    std::vector<std::string> events;
};

int stopAfter(void* data, int*)
{
    // fetch_sub returns the value before the subtraction. Starting from 2, the calls see 2, 1 and
    // 0, so the first two answer 0 (go on) and the third and later ones answer 1 (stop).
    return static_cast<std::atomic<int>*>(data)->fetch_sub(1) <= 0 ? 1 : 0;
}

} // namespace

TEST(MultiProcessorRange, RowSplits)
{
    struct Case {
        int count, threads;
        std::vector<std::pair<int, int>> shares;
    };
    // A share is the row count divided by the threads, rounded up, and cut off at the end of the
    // range. 10 rows over 4 threads give 3, 3, 3 and 1; 5 rows give 2, 2, 1 and 0. Late threads
    // can therefore receive an empty range with lo equal to hi, which a row loop must tolerate.
    const Case cases[] = {
        {10, 4, {{0, 3}, {3, 6}, {6, 9}, {9, 10}}},
        {5, 4, {{0, 2}, {2, 4}, {4, 5}, {5, 5}}},
        {3, 8, {{0, 1}, {1, 2}, {2, 3}, {3, 3}, {3, 3}, {3, 3}, {3, 3}, {3, 3}}},
        {0, 3, {{0, 0}, {0, 0}, {0, 0}}},
    };
    for (const Case& c : cases)
        for (int id = 0; id < c.threads; ++id) {
            // Starting at 100 shows that the split is relative to lo and not to zero.
            int lo = 100, hi = 100 + c.count;
            ZkMultiProcessor::getMPRange(lo, hi, id, c.threads, true);
            EXPECT_EQ(std::make_pair(lo - 100, hi - 100), c.shares[std::size_t(id)])
                << c.count << " rows, thread " << id << " of " << c.threads;
        }
    // Outside a fork, or with a meaningless thread, the whole range.
    for (auto [id, n, split] : {std::tuple{1, 4, false}, std::tuple{-1, 4, true}, std::tuple{0, 0, true}}) {
        int lo = 2, hi = 12;
        ZkMultiProcessor::getMPRange(lo, hi, id, n, split);
        EXPECT_EQ(std::make_pair(lo, hi), std::make_pair(2, 12));
    }
    ZkMultiProcessor idle;
    int lo = 0, hi = 10;
    idle.getMPRange(lo, hi, 1, 4);
    EXPECT_EQ(std::make_pair(lo, hi), std::make_pair(0, 10)); // not running
}

TEST_F(MultiProcessor, PassesCoverEveryRowOncePerPass)
{
    RowWriter writer(1080);
    writer.setCallsToSample(2);
    writer.processMP();
    for (const auto& v : writer.visits)
        ASSERT_EQ(v.load(), 2);
    EXPECT_EQ(writer.events, (std::vector<std::string>{"pre", "thread 0", "post thread 0", "thread 1", "post thread 1", "post"}));
    // After the run the pass counter rests at the number of passes, not at the index of the last
    // one.
    EXPECT_EQ(writer.sampleCall, 2);

    RowWriter none(10);
    // Without passes the two outer hooks still run, so what preSampleMP sets up can be released in
    // postSampleMP.
    none.setCallsToSample(0);
    none.processMP();
    EXPECT_EQ(none.events, (std::vector<std::string>{"pre", "post"}));

    RowWriter inline_(10);
    // With enabled off, a single processMP call must still cover all the rows.
    inline_.enabled = false;
    inline_.processMP();
    EXPECT_EQ(inline_.visitedOnce(), 10);
}

TEST_F(MultiProcessor, InterruptionStopsQuietly)
{
    ZkInterruptor stopped;
    stopped.stopped = 1;
    RowWriter before(100);
    before.interruptor = &stopped;
    before.setCallsToSample(3);
    before.processMP();
    // A flag raised beforehand prevents every pass, but the outer hooks still run as a pair.
    EXPECT_EQ(before.events, (std::vector<std::string>{"pre", "post"}));
    EXPECT_EQ(before.visitedOnce(), 0);

    // The callback answers stop before the second pass: the first pass completes, nothing more.
    std::atomic<int> answers{2};
    ZkInterruptor record;
    record.userData = &answers;
    record.callback = &stopAfter;
    RowWriter later(100);
    later.interruptor = &record;
    later.setCallsToSample(3);
    later.processMP();
    // The log has no "post thread 0": the stop is noticed before that hook, so code in
    // postThreadMP cannot count on running after every pass that was started. The callback's
    // answer ends up in stopped.
    EXPECT_EQ(later.events, (std::vector<std::string>{"pre", "thread 0", "post"}));
    EXPECT_EQ(record.stopped.load(), 1);
    EXPECT_TRUE(later.isInterrupted());

    // Stopped during a pass: that pass's postThreadMP does not run.
    ZkInterruptor during;
    RowWriter midway(100);
    midway.interruptor = &during;
    midway.interruptAtRow = 0;
    midway.processMP();
    EXPECT_EQ(midway.events, (std::vector<std::string>{"pre", "thread 0", "post"}));

    // With no interruptor attached, the answer is simply false.
    ZkInterruptible nobody;
    EXPECT_FALSE(nobody.isInterrupted());
}

TEST_F(MultiProcessor, WorkerFailuresLeaveTheRunAndTheProcessorRunsAgain)
{
    struct Failing : RowWriter {
        using RowWriter::RowWriter;
        void sampleMP() override
        {
            // The last worker throws before it writes any row. If there is only one worker its
            // number is 0, which also matches, so the failure happens on any machine.
            if (getProcID() == getNProcs() - 1) {
                if (outOfMemory)
                    throw Zelkor::Exceptions::OutOfMemory("unknown()", "t", 1);
                throw Zelkor::Exceptions::BadValue("unknown()", "t", 1, "x");
            }
            RowWriter::sampleMP();
        }
        bool outOfMemory = false;
    };
    Failing failing(50);
    // A BadValue thrown in a worker reaches the caller as ThreadFailed, while OutOfMemory further
    // down keeps its own type. Callers that treat memory exhaustion specially rely on that
    // difference.
    EXPECT_THROW(failing.processMP(), Zelkor::Exceptions::Thread::ThreadFailed);
    // Unlike an interruption, a failure skips postSampleMP as well as postThreadMP, so cleanup
    // that must happen cannot live only in those hooks.
    EXPECT_EQ(failing.events, (std::vector<std::string>{"pre", "thread 0"}));
    EXPECT_EQ(failing.status(), 0);
    failing.outOfMemory = true;
    // The same object is run again after its failure, which requires the first run to have left no
    // worker state behind.
    EXPECT_THROW(failing.processMP(), Zelkor::Exceptions::OutOfMemory);
    EXPECT_EQ(failing.status(), 0);
}
