/*
 * Sorts finished events into tracks by name and stacks by thread, then analyses, merges, filters
 * and prints them. A track owns its events while a stack merely points at them, so the tracks must
 * outlive any use of the stacks' trees. Copies of a report share their track and stack objects.
 * Events are added first, and analyse() must run before the totals and trees can be written.
 */
#include "core/zkProfileReport.h"

#include <algorithm>
#include <ostream>

namespace Zelkor::Profile {

namespace {

// Compares the text and not the atoms, so tracks are listed alphabetically whatever order their
// names were interned in.
bool nameTextLess(Report::TrackPtr const& a, Report::TrackPtr const& b) { return a->name().str() < b->name().str(); }

bool threadLess(Report::StackPtr const& a, Report::StackPtr const& b) { return a->thread() < b->thread(); }

} // namespace

void Report::addEvent(Event* event)
{
    if (!event)
        return;
    boost::thread::id const thread = event->thread;
    // The track takes ownership here; the stack below gets the same pointer. An event with no
    // thread id joins a track but no stack.
    addTrack(event->name).addEvent(event);
    if (thread != boost::thread::id())
        addStack(thread).addEvent(event);
}

Track& Report::addTrack(NameType name)
{
    if (Track* track = findTrack(name))
        return *track;
    TrackPtr track(new Track(name));
    insertTrack(track);
    return *track;
}

Track* Report::findTrack(NameType name) const
{
    auto const it = std::find_if(_tracks.begin(), _tracks.end(), [name](TrackPtr const& t) { return t->name() == name; });
    return it == _tracks.end() ? nullptr : it->get();
}

void Report::insertTrack(TrackPtr track)
{
    if (!track)
        return;
    // Tracks stay sorted by name. std::move is just a cast here, so upper_bound still sees the
    // pointer whichever argument is evaluated first.
    _tracks.insert(std::upper_bound(_tracks.begin(), _tracks.end(), track, nameTextLess), std::move(track));
}

Stack& Report::addStack(boost::thread::id thread)
{
    if (Stack* stack = findStack(thread))
        return *stack;
    StackPtr stack(new Stack(thread));
    _stacks.push_back(stack);
    std::stable_sort(_stacks.begin(), _stacks.end(), threadLess);
    return *stack;
}

Stack* Report::findStack(boost::thread::id thread) const
{
    auto const it =
        std::find_if(_stacks.begin(), _stacks.end(), [thread](StackPtr const& s) { return s->thread() == thread; });
    return it == _stacks.end() ? nullptr : it->get();
}

void Report::analyse()
{
    // Sorting a track moves its owning pointers and not the events themselves, so the stacks'
    // pointers remain valid.
    for (TrackPtr const& track : _tracks)
        track->analyse();
    for (StackPtr const& stack : _stacks)
        stack->analyse();
}

// Other's events are cloned into the tracks of the same name, while its stacks are not taken over.
// The run becomes the span of both: stamps 100 to 200 merged with 50 to 150 give 50 to 200.
void Report::merge(Report const& other)
{
    _interrupted = _interrupted || other._interrupted;
    // A copy of other's list: when other is this report, adding tracks must not move what is walked.
    std::vector<TrackPtr> const otherTracks = other._tracks;
    for (TrackPtr const& track : otherTracks)
        addTrack(track->name()).merge(*track);
    for (TrackPtr const& track : _tracks)
        track->analyse();
    if (other._startStamp < _startStamp)
        _startStamp = other._startStamp;
    // A start time that was never set must not take part in the comparison.
    if (!other._startTime.is_not_a_date_time() && (_startTime.is_not_a_date_time() || other._startTime < _startTime))
        _startTime = other._startTime;
    if (other._stopStamp > _stopStamp)
        _stopStamp = other._stopStamp;
}

Report Report::matchTracks(std::string const& pattern) const
{
    // The matching tracks are shared with this report, and its stacks and run times are carried
    // over unfiltered.
    Report matched(*this);
    matched._tracks.clear();
    for (TrackPtr const& track : _tracks)
        if (track->name().str().find(pattern) != std::string::npos)
            matched._tracks.push_back(track);
    return matched;
}

void Report::write(std::ostream& os, int verbosity) const
{
    // Bit 1 selects the tracks and bit 2 the stacks, so 3 prints both and 0 suppresses even the
    // heading.
    if (verbosity == 0)
        return;
    os << "Profile Report " << (_interrupted ? "!!!!INTERUPTED AS ARENA EXHAUSTED!!!!!" : "") << std::endl;
    // Ticks are nanoseconds: a difference of 2500 prints as 2.5us.
    os << "Total Time: " << static_cast<double>(_stopStamp - _startStamp) * 0.001 << "us" << std::endl;
    if (verbosity & 1)
        for (TrackPtr const& track : _tracks)
            track->write(os, verbosity);
    if (verbosity & 2)
        for (StackPtr const& stack : _stacks)
            stack->write(os, verbosity);
    os << std::endl;
}

void Report::clear()
{
    _tracks.clear();
    _stacks.clear();
    _interrupted = false;
}

void Report::setRun(boost::posix_time::ptime startTime, Zelkor::Base::Tick startStamp, Zelkor::Base::Tick stopStamp)
{
    _startTime = startTime;
    _startStamp = startStamp;
    _stopStamp = stopStamp;
}

} // namespace Zelkor::Profile
