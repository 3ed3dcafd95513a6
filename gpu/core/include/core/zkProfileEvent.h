#pragma once

#include "core/zkCoreApi.h"
#include "core/zkProfileName.h"
#include "core/zkTick.h"

#include <boost/thread/thread_only.hpp>

#include <cstdint>
#include <iosfwd>

namespace Zelkor::Profile {

// One recorded time span on a named track. While the profiler runs, events live in its arena; the report
// holds heap clones of them.
class ZK_CORE_API Event {
public:
    Event(NameType name, char const* function, boost::thread::id thread = boost::thread::id()) noexcept
        : name(name), function(function), thread(thread)
    {
    }
    virtual ~Event();

    // A new heap copy of every field but next (which is null); owned by the caller.
    virtual Event* clone() const;
    // Called on every listed event when the profiler stops.
    virtual void atStop();
    // Writes the event's extra text (nothing here).
    virtual void onWrite(std::ostream& os) const;
    // Merges other into this event (nothing here).
    virtual void onMerge(Event const& other);

    void merge(Event const& other) { onMerge(other); }
    // The event line of a track: right-aligned duration in microseconds, "us", then onWrite's text.
    void write(std::ostream& os) const;

    Zelkor::Base::Tick duration() const noexcept { return end - start; }

    NameType name;               // the track the event belongs to
    Zelkor::Base::Tick start = 0;
    Zelkor::Base::Tick end = 0;
    char const* function = nullptr; // full signature of the recording function; a static text
    boost::thread::id thread;       // not-a-thread: the event is listed in its track only
    Event* next = nullptr;          // link of the profiler's event list

protected:
    Event(Event const& other) noexcept
        : name(other.name), start(other.start), end(other.end), function(other.function), thread(other.thread)
    {
    }
};

// An event that counts bytes: merging adds the sizes; writes " size=<bytes>bytes".
class ZK_CORE_API SizeEvent : public Event {
public:
    SizeEvent(NameType name, char const* function, std::uint64_t size,
              boost::thread::id thread = boost::thread::id()) noexcept
        : Event(name, function, thread), size(size)
    {
    }
    ~SizeEvent() override;

    Event* clone() const override;
    void onWrite(std::ostream& os) const override;
    void onMerge(Event const& other) override;

    std::uint64_t size;
};

// An event with a second name: writes " name='<second name>'" when it has one; merging clears it.
class ZK_CORE_API NamedEvent : public Event {
public:
    NamedEvent(NameType name, char const* function, NameType secondName,
               boost::thread::id thread = boost::thread::id()) noexcept
        : Event(name, function, thread), secondName(secondName)
    {
    }
    ~NamedEvent() override;

    Event* clone() const override;
    void onWrite(std::ostream& os) const override;
    void onMerge(Event const& other) override;

    NameType secondName;
};

} // namespace Zelkor::Profile
