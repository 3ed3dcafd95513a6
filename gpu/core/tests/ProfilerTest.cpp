/*
 * Drives the process-wide profiler through start, recording, stop and report, and also through
 * AutoProfiler, which does this for a scope and writes the report to standard output at its end.
 * Events come from a small helper or from real host copies and device allocations. Because the
 * profiler and ZK_PROFILING are shared by the whole process, the fixture resets them around tests.
 * The last test starts and stops the profiler while other threads keep recording.
 */
#include "TestDevice.h"
#include "TestText.h"

#include "core/zkDummyCPU.h"
#include "core/zkException.h"
#include "core/zkHostCopy.h"
#include "core/zkProfileEvent.h"
#include "core/zkProfileRecord.h"
#include "core/zkProfiler.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <sstream>
#include <thread>
#include <vector>

using namespace Zelkor::Profile;

namespace {

// Leaves the process-wide profiler stopped, empty and with its default arena around every test.
class ProfilerTest : public ::testing::Test {
protected:
    ProfilerTest() { reset(); }
    ~ProfilerTest() override
    {
        // A failed test may leave the profiler running or the variable set, and either would
        // change what the next test sees.
        reset();
        unsetenv("ZK_PROFILING");
    }
    static void reset()
    {
        Profiler& profiler = Profiler::get();
        // Stopping has to come first: clear() throws on a running profiler and setArenaSize() is
        // ignored by one. Stopping an already stopped profiler changes nothing.
        profiler.stop();
        profiler.clear();
        profiler.setArenaSize(Profiler::kDefaultArenaSize);
    }
    static void recordOne(char const* track, std::uint64_t bytes)
    {
        // The guard ends the event when the function returns. While the profiler is stopped
        // RecordSizeEvent returns null, and the guard then has nothing to record.
        BaseAutoEvent event(RecordSizeEvent(NameType(track), __PRETTY_FUNCTION__, bytes));
    }
    static std::size_t eventCount(Report const& report)
    {
        std::size_t count = 0;
        for (auto const& track : report.tracks())
            count += track->events().size();
        return count;
    }

    Profiler& profiler = Profiler::get();
};

} // namespace

TEST_F(ProfilerTest, VerbosityFromTheEnvironment)
{
    unsetenv("ZK_PROFILING");
    EXPECT_EQ(GetAutoProfilingVerbosity(), 0);
    EXPECT_FALSE(IsAutoProfiling());
    struct Case {
        char const* text;
        int verbosity;
    };
    // Case is ignored but the whole text must match, so "track " with its trailing space gives 0,
    // as unknown words do. The values are bits: 1 for tracks, 2 for stacks and 4 for summary, so
    // "full" is 1 + 2 = 3 and "tracksummary" is 1 + 4 = 5.
    Case const cases[] = {
        {"Track", 1},        {"TRACK", 1},   {"track ", 0},       {"full", 3},         {"All", 3},
        {"minimal", 7},      {"accum", 7},   {"summary", 7},      {"tracksummary", 5}, {"stack", 2},
        {"StackSummary", 6}, {"", 0},        {"verbose", 0},
    };
    for (Case const& c : cases) {
        setenv("ZK_PROFILING", c.text, 1);
        EXPECT_EQ(GetAutoProfilingVerbosity(), c.verbosity) << '"' << c.text << '"';
        EXPECT_EQ(IsAutoProfiling(), c.verbosity != 0) << '"' << c.text << '"';
    }
}

TEST_F(ProfilerTest, AutoProfilerWithoutEnvironmentDoesNothing)
{
    unsetenv("ZK_PROFILING");
    testing::internal::CaptureStdout();
    {
        AutoProfiler scope;
        EXPECT_EQ(scope.verbosity(), 0);
        EXPECT_FALSE(profiler.isRunning());
        recordOne("profilerIgnored", 1);
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(profiler.report().tracks().empty());
}

TEST_F(ProfilerTest, AutoProfilerWritesTheDeviceEventsOfItsScope)
{
    std::array<char, 8> source{}, destination{};
    testing::internal::CaptureStdout();
    {
        AutoProfiler scope(eVerbosityTracks);
        EXPECT_TRUE(profiler.isRunning());
        // This scope ends before the outer one. With verbosity 0 it neither stops the profiler nor
        // writes, which leaves the report to the outer scope.
        AutoProfiler inner;
        EXPECT_EQ(inner.verbosity(), 0) << "a running profiler is left to its owner";
        Zelkor::Device::HostCopyFrom(Zelkor::Device::Memory(destination.data(), 8, 1),
                                     Zelkor::Device::Memory(source.data(), 8, 1), 0);
    }
    std::string const output = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(profiler.isRunning());
    // rfind with position 0 is a prefix test. The times come from the real clock, so only the text
    // around them is compared.
    EXPECT_EQ(output.rfind("Profile Report \nTotal Time: ", 0), 0u) << output;
    EXPECT_NE(output.find("  Track = '/Device/CPU/Host/Dummy CPU/CopyOn'"), std::string::npos) << output;
    EXPECT_NE(output.find(", N = 1, tot ="), std::string::npos) << output;
    EXPECT_NE(output.find("us size=8bytes"), std::string::npos) << output;
}

TEST_F(ProfilerTest, AutoProfilerTakesItsVerbosityFromTheEnvironment)
{
    setenv("ZK_PROFILING", "StackSummary", 1);
    testing::internal::CaptureStdout();
    {
        AutoProfiler scope;
        EXPECT_EQ(scope.verbosity(), 6);
        EXPECT_TRUE(profiler.isRunning());
        recordOne("profilerEnvironment", 1);
    }
    std::string const output = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(profiler.isRunning());
    EXPECT_EQ(output.rfind("Profile Report \nTotal Time: ", 0), 0u) << output;
    EXPECT_EQ(output.find("Track = "), std::string::npos) << "verbosity 6 writes no tracks: " << output;
    // The output ends right after the total time and a blank line, so the summary bit has
    // suppressed the stack lines too.
    EXPECT_EQ(output.substr(output.size() - 4), "us\n\n") << output;
}

TEST_F(ProfilerTest, AutoProfilerWithAVerbosityEndsARunningProfile)
{
    profiler.start();
    recordOne("profilerOwnedElsewhere", 4);
    testing::internal::CaptureStdout();
    {
        // Unlike a default-constructed scope, one with an explicit verbosity takes over a running
        // profile: the event recorded before it appears in its output, and its end stops the
        // profiler. The cast is needed because combining the enumerators with | gives an int.
        AutoProfiler scope(static_cast<VerbosityEnum>(eVerbosityTracks | eVerbositySummary));
        EXPECT_TRUE(profiler.isRunning());
    }
    std::string const output = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(profiler.isRunning());
    EXPECT_NE(output.find("  Track = 'profilerOwnedElsewhere'"), std::string::npos) << output;
    EXPECT_NE(output.find(", N = 1, tot ="), std::string::npos) << output;
    EXPECT_EQ(output.find(" @"), std::string::npos) << "a summary has no event lines: " << output;
}

TEST_F(ProfilerTest, StartAndStopOnlyChangeState)
{
    EXPECT_EQ(RecordSizeEvent(NameType("profilerStopped"), "f", 1), nullptr);
    profiler.start();
    recordOne("profilerFirst", 1);
    // Starting a running profiler must not discard what it has recorded, so both events are
    // counted below.
    profiler.start();
    recordOne("profilerFirst", 2);
    profiler.stop();
    // This copy is kept past the next start to show that the fresh report does not disturb it.
    Report const report = profiler.report();
    EXPECT_EQ(eventCount(report), 2u);
    EXPECT_GE(report.stopStamp(), report.startStamp());
    EXPECT_FALSE(report.startTime().is_not_a_date_time());
    recordOne("profilerLate", 3);
    profiler.stop();
    EXPECT_EQ(eventCount(profiler.report()), 2u);
    EXPECT_EQ(profiler.report().findTrack(NameType("profilerLate")), nullptr);

    profiler.start();
    EXPECT_TRUE(profiler.report().tracks().empty()) << "a start begins a fresh report";
    EXPECT_EQ(eventCount(report), 2u) << "earlier copies keep their tracks";
}

TEST_F(ProfilerTest, ArenaSizeChangesOnlyWhileStopped)
{
    profiler.setArenaSize(4096);
    EXPECT_EQ(profiler.arenaSize(), 4096u);
    profiler.start();
    // Ignored without an exception, in contrast to clear(), which throws when the profiler is
    // running.
    profiler.setArenaSize(8192);
    EXPECT_EQ(profiler.arenaSize(), 4096u);
    profiler.stop();
    profiler.setArenaSize(8192);
    EXPECT_EQ(profiler.arenaSize(), 8192u);
}

TEST_F(ProfilerTest, FullArenaDropsLaterEventsAndMarksTheReport)
{
    // Room for exactly two events: of the five recorded below, the last three are dropped and the
    // report is marked as interrupted.
    profiler.setArenaSize(2 * sizeof(SizeEvent));
    profiler.start();
    for (int i = 0; i < 5; ++i)
        recordOne("profilerTiny", 10);
    profiler.stop();
    Report const report = profiler.report();
    EXPECT_EQ(eventCount(report), 2u);
    EXPECT_TRUE(report.interrupted());
    std::ostringstream os;
    report.write(os, eVerbositySummary | eVerbosityTracks);
    EXPECT_EQ(os.str().rfind("Profile Report !!!!INTERUPTED AS ARENA EXHAUSTED!!!!!\n", 0), 0u);

    profiler.start();
    recordOne("profilerTiny", 10);
    profiler.stop();
    EXPECT_FALSE(profiler.report().interrupted()) << "every start begins with an empty arena";
}

TEST_F(ProfilerTest, ClearOnlyWhenStopped)
{
    profiler.start();
    recordOne("profilerClear", 1);
    // Caught by hand because the message and the reported place are both compared as exact text.
    // FAIL() covers the case where nothing is thrown.
    try {
        profiler.clear();
        FAIL() << "cleared a running profiler";
    } catch (Zelkor::Base::Exception const& e) {
        EXPECT_EQ(e.formatMessageFromInfo("UserMessage"), "Assertion failed: _state == eStopped");
        EXPECT_EQ(CoreTest::fill(e, "%%(ThrowFile)%%:%%(ThrowLine)%%"), "Profile/src/zkProfileProfiler:169");
    }
    EXPECT_TRUE(profiler.isRunning());
    profiler.stop();
    EXPECT_EQ(eventCount(profiler.report()), 1u);
    profiler.clear();
    EXPECT_TRUE(profiler.report().tracks().empty());
}

TEST_F(ProfilerTest, PoolEventsNameTheirTracks)
{
    Zelkor::Device::DevicePtr device(new Zelkor::Device::DeviceBase(new CoreTest::HeapDeviceImpl("prof")));
    profiler.start();
    // The first allocation finds the pool empty, so its fetch fails and it allocates unpooled;
    // freeing puts the block into the pool. The second allocation of the same size is served from
    // there. That makes two allocations but one unpooled one, and no unpooled free while the pool
    // still holds the block.
    device->allocate(64, 8).free();
    device->allocate(64, 8).free();
    profiler.stop();
    Report const report = profiler.report();
    // A track exists only once an event has named it, so a missing track counts as zero.
    auto count = [&](char const* suffix) {
        Track const* track = report.findTrack(NameType(std::string("/Device/GPU/OpenCL/prof/") + suffix));
        return track ? track->events().size() : 0u;
    };
    EXPECT_EQ(count("MemAlloc"), 2u);
    EXPECT_EQ(count("MemPoolFetchMemory/Failed"), 1u);
    EXPECT_EQ(count("MemPoolFetchMemory/Succeeded"), 1u);
    EXPECT_EQ(count("MemAllocUnpooled"), 1u);
    EXPECT_EQ(count("MemFree"), 2u);
    EXPECT_EQ(count("MemPoolInsertMemory"), 2u);
    EXPECT_EQ(count("MemFreeUnpooled"), 0u);
}

TEST_F(ProfilerTest, StartAndStopWhileOtherThreadsRecord)
{
    constexpr int kRecorders = 4;
    std::atomic<bool> done{false};
    std::vector<std::thread> recorders;
    for (int t = 0; t < kRecorders; ++t)
        recorders.emplace_back([&] {
            NameType const track("profilerConcurrent");
            while (!done.load()) {
                // The yield keeps the event open for a while, which gives stop() a chance to fall
                // between its start and end stamps.
                BaseAutoEvent event(RecordSizeEvent(track, "void record()", 16));
                std::this_thread::yield();
            }
        });
    // Device operations record nested events (allocation around pool fetch, free around pool insert).
    Zelkor::Device::DevicePtr device(new Zelkor::Device::DeviceBase(new CoreTest::HeapDeviceImpl("busy")));
    // The index is captured by value because the loop variable changes while the threads run. The
    // two threads use blocks of 64 and 128 bytes.
    for (int t = 0; t < 2; ++t)
        recorders.emplace_back([&, t] {
            while (!done.load())
                device->allocate(64 << t, 8).free();
        });

    // Bad events are counted and checked after the joins. A fatal assertion inside the loop would
    // return early and destroy joinable threads, which terminates the process.
    int badEvents = 0;
    for (int round = 0; round < 300; ++round) {
        // Every tenth round switches the arena, 4096 bytes at rounds 0, 20 and so on, 64 KiB at
        // 10, 30 and so on. This comes before start() because a running profiler ignores the
        // change.
        if (round % 10 == 0)
            profiler.setArenaSize(round % 20 == 0 ? 4096 : 64 * 1024);
        profiler.start();
        std::this_thread::yield();
        profiler.stop();
        Report const report = profiler.report();
        for (auto const& track : report.tracks())
            for (auto const& event : track->events())
                if (event->end < event->start || event->end == 0)
                    ++badEvents;
    }
    // The recorders use the flag and the device by reference, so they must be joined before either
    // goes out of scope.
    done.store(true);
    for (auto& recorder : recorders)
        recorder.join();
    EXPECT_EQ(badEvents, 0) << "events reached the report before their end was stamped";
}
