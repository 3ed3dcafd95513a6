#pragma once

#include "core/zkCoreApi.h"
#include "core/zkProfileName.h"

#include <cstdint>

namespace Zelkor::Profile {

class Event;

// Holds an event being recorded (or null) for the duration of the instrumented work and stamps its end when
// it goes out of scope, also when the work fails. A held event keeps the profiler from finishing a stop
// until this object is gone, so do not stop the profiler from inside an instrumented operation.
class ZK_CORE_API BaseAutoEvent {
public:
    explicit BaseAutoEvent(Event* event = nullptr) noexcept : _event(event) {}
    ~BaseAutoEvent();
    BaseAutoEvent(BaseAutoEvent const&) = delete;
    BaseAutoEvent& operator=(BaseAutoEvent const&) = delete;

    Event* event() const noexcept { return _event; }

private:
    Event* _event;
};

// The recording of instrumented code. While the profiler runs, these put a new event on track, stamp its
// start and append it to the profiler's list; the result goes into a BaseAutoEvent. On a stopped profiler,
// or when the profiler's arena is full, they record nothing and return null.
// function is the recording function's full signature (a static text, e.g. __PRETTY_FUNCTION__).
ZK_CORE_API Event* RecordSizeEvent(NameType track, char const* function, std::uint64_t bytes);
ZK_CORE_API Event* RecordNamedEvent(NameType track, char const* function, NameType secondName);

} // namespace Zelkor::Profile
