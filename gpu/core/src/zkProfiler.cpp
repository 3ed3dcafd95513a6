/*
 * Lets threads record events without a lock while a run is on, and turns them into a report when
 * it stops. A recorder goes through beginRecording(), allocEvent(), appendEvent() and
 * endRecording(); the events live in an arena and form a linked list. stop() closes the run, waits
 * for recorders in flight, then clones the list into the report and empties the arena. A mutex
 * orders the control calls among themselves.
 */
#include "core/zkProfiler.h"

#include "core/zkProfileEvent.h"
#include "core/zkThrow.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <mutex>
#include <thread>

ZK_DEFINE_NAME_ATOM_MANAGER(Zelkor::Profile::Profiler)

namespace Zelkor::Profile {

namespace {

// Guards the creation of the profiler, start, the walk of stop, report and setArenaSize.
std::mutex moduleMutex;

} // namespace

Profiler& Profiler::get()
{
    static std::atomic<Profiler*> instance{nullptr};
    if (Profiler* profiler = instance.load(std::memory_order_acquire))
        return *profiler;
    std::lock_guard<std::mutex> guard(moduleMutex);
    Profiler* profiler = instance.load(std::memory_order_acquire);
    if (!profiler) {
        profiler = new Profiler();
        // The instance is not deleted, so get() still works in destructors that run at process
        // exit.
        instance.store(profiler, std::memory_order_release);
    }
    return *profiler;
}

void Profiler::start()
{
    std::lock_guard<std::mutex> guard(moduleMutex);
    // Starting a running profiler keeps the events gathered so far.
    if (_state.load() != eStopped)
        return;
    clearNoLock();
    // The arena is ready before any recorder can see the running state.
    if (!_arena.hasBlock())
        _arena.resize(_arenaSize, 8);
    _startTime = boost::posix_time::microsec_clock::universal_time();
    // Set before the running state is published, so a recorder that sees the state also finds the
    // stamp.
    _startStamp.store(Zelkor::Base::CurrentTick());
    _state.store(eRunning);
}

void Profiler::stop()
{
    std::lock_guard<std::mutex> guard(moduleMutex);
    int running = eRunning;
    // Stopping twice leaves the first report untouched.
    if (!_state.compare_exchange_strong(running, eStopped))
        return;
    _stopStamp.store(Zelkor::Base::CurrentTick());
    // Recorders that saw the running state may still be writing their events into the arena.
    while (_recordersInFlight.load() != 0)
        std::this_thread::yield();

    _report.setInterrupted(_arenaExhausted.load());
    for (Event* event = _head.load(); event;) {
        // Read before the destructor ends the event's lifetime. The atStop() hook runs ahead of
        // the clone, so the report sees its effect.
        Event* const next = event->next;
        event->atStop();
        _report.addEvent(event->clone());
        event->~Event(); // its storage belongs to the arena
        event = next;
    }
    _report.setRun(_startTime, _startStamp.load(), _stopStamp.load());
    _report.analyse();
    // The arena may be rewound only now that the events in it are cloned and destroyed.
    _arena.freeAll();
    _head.store(nullptr);
    _tail.store(nullptr);
}

void Profiler::clear()
{
    std::lock_guard<std::mutex> guard(moduleMutex);
    if (_state.load() != eStopped) {
        Zelkor::Base::Assert failure;
        failure.decorate("AssertCondition", "_state == eStopped");
        Zelkor::Base::ThrowDecorated(failure, "Profile/src/zkProfileProfiler", 169, __PRETTY_FUNCTION__);
    }
    clearNoLock();
}

// The caller must hold moduleMutex. It is not recursive, so start() would deadlock if it called
// clear() instead.
void Profiler::clearNoLock()
{
    _head.store(nullptr);
    _tail.store(nullptr);
    _arenaExhausted.store(false);
    _arena.freeAll();
    _report.clear();
}

Report Profiler::report() const
{
    std::lock_guard<std::mutex> guard(moduleMutex);
    return _report;
}

void Profiler::setArenaSize(std::uint64_t bytes)
{
    std::lock_guard<std::mutex> guard(moduleMutex);
    if (_state.load() != eStopped)
        return;
    _arenaSize = bytes;
    // Dropping the block makes the next start() allocate one of the new size.
    _arena.clear();
}

std::uint64_t Profiler::arenaSize() const
{
    std::lock_guard<std::mutex> guard(moduleMutex);
    return _arenaSize;
}

boost::posix_time::ptime Profiler::startTime() const
{
    std::lock_guard<std::mutex> guard(moduleMutex);
    return _startTime;
}

void* Profiler::allocEvent(std::uint64_t bytes) noexcept
{
    void* storage = _arena.alloc(bytes);
    if (!storage)
        _arenaExhausted.store(true);
    return storage;
}

void Profiler::appendEvent(Event* event) noexcept
{
    if (_state.load() != eRunning || !event)
        return;
    // The exchange gives each appender its own predecessor: with A at the tail, B gets A and C
    // gets B. Until the link below is written the list has a gap, which is why stop() waits before
    // walking it.
    if (Event* const previous = _tail.exchange(event))
        previous->next = event;
    else
        _head.store(event);
}

bool Profiler::beginRecording() noexcept
{
    // Counted before the state is read. In the other order, stop() could see zero recorders and
    // rewind the arena while this one goes on to write.
    _recordersInFlight.fetch_add(1);
    if (_state.load() == eRunning)
        return true;
    _recordersInFlight.fetch_sub(1);
    return false;
}

void Profiler::endRecording() noexcept { _recordersInFlight.fetch_sub(1); }

} // namespace Zelkor::Profile
