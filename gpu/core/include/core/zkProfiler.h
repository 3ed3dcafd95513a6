#pragma once

#include "core/zkArena.h"
#include "core/zkCoreApi.h"
#include "core/zkProfileReport.h"
#include "core/zkTick.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <atomic>
#include <cstdint>

namespace Zelkor::Profile {

class Event;

// What a written report shows.
enum VerbosityEnum {
    eVerbosityNone = 0,
    eVerbosityTracks = 1,  // the tracks
    eVerbosityStacks = 2,  // the thread stacks
    eVerbositySummary = 4, // track totals only: no event lines, no stacks
};

// The process-wide profiler of time spans. Stopped at first; while running, instrumented code records events
// (see zkProfileRecord.h) into a preallocated arena without locks; stop() turns them into the report.
//
// start, stop, report and setArenaSize are serialised by one mutex. stop() waits until every recorder in
// flight has ended its event, so it must not be called from inside an instrumented operation.
class ZK_CORE_API Profiler {
public:
    enum StateEnum { eRunning = 0, eStopped = 1 };

    static constexpr std::uint64_t kDefaultArenaSize = 10485760;

    // The profiler, made on first use and never destroyed.
    static Profiler& get();

    Profiler(Profiler const&) = delete;
    Profiler& operator=(Profiler const&) = delete;

    // Stopped -> running: clears the previous report and stamps the start. Nothing when running.
    void start();
    // Running -> stopped: fills and analyses the report, frees the arena. Nothing when stopped.
    void stop();
    // Empties the events and the report. Only when stopped: otherwise throws Zelkor::Base::Assert.
    void clear();
    // A copy of the report (sharing its tracks and stacks).
    Report report() const;
    // The arena size of the next start; ignored while running.
    void setArenaSize(std::uint64_t bytes);

    // Storage for one event from the arena, null when it is full (the report is then marked interrupted).
    void* allocEvent(std::uint64_t bytes) noexcept;
    // Appends event to the list; nothing when stopped.
    void appendEvent(Event* event) noexcept;

    // A recorder enters: true when the profiler runs, and then endRecording() must follow once the event's
    // end is stamped. False (nothing to end) when it is stopped.
    bool beginRecording() noexcept;
    void endRecording() noexcept;

    bool isRunning() const noexcept { return _state.load() == eRunning; }
    boost::posix_time::ptime startTime() const;
    Zelkor::Base::Tick startStamp() const noexcept { return _startStamp.load(); }
    Zelkor::Base::Tick stopStamp() const noexcept { return _stopStamp.load(); }
    std::uint64_t arenaSize() const;

private:
    Profiler() = default;
    void clearNoLock();

    std::atomic<Event*> _head{nullptr};
    std::atomic<Event*> _tail{nullptr};
    boost::posix_time::ptime _startTime;
    std::atomic<Zelkor::Base::Tick> _startStamp{0};
    std::atomic<Zelkor::Base::Tick> _stopStamp{0};
    std::atomic<int> _state{eStopped};
    Report _report;
    Zelkor::Base::Arena _arena{0, 8};
    std::uint64_t _arenaSize = kDefaultArenaSize;
    std::atomic<bool> _arenaExhausted{false};
    std::atomic<std::int64_t> _recordersInFlight{0};
};

// Reads ZK_PROFILING (case-insensitive): "full", "all" 3; "minimal", "accum", "summary" 7; "track" 1;
// "tracksummary" 5; "stack" 2; "stacksummary" 6; anything else or unset 0.
ZK_CORE_API VerbosityEnum GetAutoProfilingVerbosity();
// Whether GetAutoProfilingVerbosity() is not 0.
ZK_CORE_API bool IsAutoProfiling();

// Profiles a scope: starts the profiler when it is stopped and the verbosity is not 0; at the end of the
// scope stops it and writes the report to standard output with that verbosity.
class ZK_CORE_API AutoProfiler {
public:
    // Verbosity from ZK_PROFILING, taken only when the profiler is stopped (else 0: does nothing).
    AutoProfiler();
    explicit AutoProfiler(VerbosityEnum verbosity);
    ~AutoProfiler();
    AutoProfiler(AutoProfiler const&) = delete;
    AutoProfiler& operator=(AutoProfiler const&) = delete;

    VerbosityEnum verbosity() const noexcept { return _verbosity; }

private:
    VerbosityEnum _verbosity = eVerbosityNone;
};

} // namespace Zelkor::Profile
