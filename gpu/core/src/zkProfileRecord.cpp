/*
 * Builds events in the profiler's arena and stamps their start and end ticks. A successful
 * beginRecording() must be matched by one endRecording(), since Profiler::stop() waits until no
 * recorder is in flight.
 */
#include "core/zkProfileRecord.h"

#include "core/zkProfileEvent.h"
#include "core/zkProfiler.h"

#include <new>

namespace Zelkor::Profile {

namespace {

// Runs the recording convention for an event of type E built from args; null when nothing is recorded.
template <class E, class... Args>
Event* record(Args const&... args)
{
    Profiler& profiler = Profiler::get();
    if (!profiler.beginRecording())
        return nullptr;
    void* storage = profiler.allocEvent(sizeof(E));
    if (!storage) {
        // Without an event nobody would end this recording later.
        profiler.endRecording();
        return nullptr;
    }
    Event* event = new (storage) E(args...);
    // Taken after construction, so building the event is not measured.
    event->start = Zelkor::Base::CurrentTick();
    profiler.appendEvent(event);
    return event;
}

} // namespace

BaseAutoEvent::~BaseAutoEvent()
{
    if (_event) {
        // The end tick must be written first: once the recording has ended, stop() may clone and
        // destroy the event.
        _event->end = Zelkor::Base::CurrentTick();
        Profiler::get().endRecording();
    }
}

Event* RecordSizeEvent(NameType track, char const* function, std::uint64_t bytes)
{
    return record<SizeEvent>(track, function, bytes);
}

Event* RecordNamedEvent(NameType track, char const* function, NameType secondName)
{
    return record<NamedEvent>(track, function, secondName);
}

} // namespace Zelkor::Profile
