#pragma once

#include "core/zkCoreApi.h"
#include "core/zkNonCopyable.h"
#include "core/zkProfileEvent.h"
#include "core/zkProfileName.h"
#include "core/zkRefCounter.h"
#include "core/zkTick.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/intrusive_ptr.hpp>

#include <cstdint>
#include <iosfwd>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Zelkor::Profile {

// One node of a thread's stack: an event and the events nested inside it, in the order they were added.
struct ZK_CORE_API StackedEvent {
    explicit StackedEvent(Event const* event = nullptr) noexcept : event(event) {}

    // Takes node as a descendant when this node's event contains it (ends no earlier than node's event):
    // under the first child that accepts it when the last child ends no earlier than node's event, else as
    // the last child. False when this node's event ends before node's event ends.
    bool addChild(StackedEvent* node);
    // indent spaces, "<start>-<end> <duration> <function> <name> <extra>" (nanoseconds relative to the
    // profiler's start stamp, each right-aligned in 4 characters), then the children indented by 2 more.
    void write(std::ostream& os, int indent) const;

    std::vector<StackedEvent*> children;
    Event const* event;
};

// The events of one name with their totals. Owns its events.
class ZK_CORE_API Track : public Zelkor::Base::RefCounter {
public:
    // Count and total duration of the events of one second name.
    using NamedTotal = std::pair<std::int32_t, Zelkor::Base::Tick>;

    explicit Track(NameType name) noexcept : _name(name) {}
    ~Track() override;

    // The track line (count, accumulated event, average), the named totals, and unless verbosity has the
    // summary bit (4), one line per event.
    virtual void write(std::ostream& os, int verbosity) const;
    // Called at the end of analyse(); nothing here.
    virtual void onAnalyse();

    // Takes ownership of event.
    void addEvent(Event* event);
    // Sorts the events by start and rebuilds the accumulated event (start 0, end the sum of the durations,
    // the others merged into a clone of the first) and the named totals.
    void analyse();
    // Adds clones of other's events (other may be this track), then analyses.
    void merge(Track const& other);
    // Deletes every event and the accumulated event.
    void clear();

    NameType name() const noexcept { return _name; }
    std::vector<std::unique_ptr<Event>> const& events() const noexcept { return _events; }
    Event const* accumulated() const noexcept { return _accumulated.get(); }
    std::map<NameType, NamedTotal> const& namedTotals() const noexcept { return _namedTotals; }

private:
    NameType _name;
    std::vector<std::unique_ptr<Event>> _events;
    std::unique_ptr<Event> _accumulated;
    std::map<NameType, NamedTotal> _namedTotals;
};

// The events of one thread nested by time. Points at events that its report's tracks own.
class ZK_CORE_API Stack : public Zelkor::Base::RefCounter, private Zelkor::Base::NonCopyable {
public:
    explicit Stack(boost::thread::id thread);
    ~Stack() override;

    // Adds event (not owned) to the events waiting for analyse().
    void addEvent(Event* event);
    // Nests the waiting events under the root in the order they were added, then forgets them.
    void analyse();
    // "Thread <id>" and the nested events; nothing when verbosity has the summary bit (4).
    void write(std::ostream& os, int verbosity) const;

    boost::thread::id thread() const noexcept { return _thread; }
    StackedEvent const& root() const noexcept { return _rootNode; }

private:
    boost::thread::id _thread;
    Event _rootEvent;
    StackedEvent _rootNode;
    std::list<StackedEvent> _nodes;
    std::vector<Event*> _pending;
};

// The analysed form of one profiling run: tracks sorted by name text, stacks sorted by thread id.
// A copy shares the tracks and stacks of its source.
class ZK_CORE_API Report {
public:
    using TrackPtr = boost::intrusive_ptr<Track>;
    using StackPtr = boost::intrusive_ptr<Stack>;

    Report() = default;

    // Takes ownership of event: into the track of its name, and into its thread's stack when it has one.
    void addEvent(Event* event);
    Track& addTrack(NameType name);
    Track* findTrack(NameType name) const;
    // Inserts track keeping the tracks sorted by name text.
    void insertTrack(TrackPtr track);
    Stack& addStack(boost::thread::id thread);
    Stack* findStack(boost::thread::id thread) const;
    void analyse();
    // Adds clones of other's events to the tracks of their names, widens the run to cover both; stacks are
    // not merged. other may be this report or a copy sharing its tracks: their events are then added again.
    void merge(Report const& other);
    // A copy holding only the tracks whose name contains pattern (all for an empty pattern).
    Report matchTracks(std::string const& pattern) const;
    // Nothing for verbosity 0; else the header, the tracks (bit 1), the stacks (bit 2) and an empty line.
    void write(std::ostream& os, int verbosity) const;

    // Drops every track and stack and clears the interrupted flag.
    void clear();
    void setRun(boost::posix_time::ptime startTime, Zelkor::Base::Tick startStamp, Zelkor::Base::Tick stopStamp);
    void setInterrupted(bool interrupted) noexcept { _interrupted = interrupted; }

    boost::posix_time::ptime startTime() const noexcept { return _startTime; }
    Zelkor::Base::Tick startStamp() const noexcept { return _startStamp; }
    Zelkor::Base::Tick stopStamp() const noexcept { return _stopStamp; }
    std::vector<TrackPtr> const& tracks() const noexcept { return _tracks; }
    std::vector<StackPtr> const& stacks() const noexcept { return _stacks; }
    bool interrupted() const noexcept { return _interrupted; }

private:
    boost::posix_time::ptime _startTime; // not-a-date-time in an empty report
    Zelkor::Base::Tick _startStamp = 0;
    Zelkor::Base::Tick _stopStamp = 0;
    std::vector<TrackPtr> _tracks;
    std::vector<StackPtr> _stacks;
    bool _interrupted = false;
};

} // namespace Zelkor::Profile
