/*
 * Owns the events recorded under one name and reduces them to a total, an average and subtotals
 * per second name. Adding merely stores an event, so analyse() must run before writing for the
 * figures to be current; merging does this itself.
 */
#include "core/zkProfileReport.h"
#include "core/zkProfiler.h"

#include "zkProfileTime.h"

#include <algorithm>
#include <iomanip>
#include <ostream>
#include <sstream>

namespace Zelkor::Profile {

namespace {

bool startsEarlier(std::unique_ptr<Event> const& a, std::unique_ptr<Event> const& b) { return a->start < b->start; }

} // namespace

Track::~Track() { clear(); }

void Track::onAnalyse() {}

void Track::addEvent(Event* event)
{
    if (event)
        _events.emplace_back(event);
}

void Track::analyse()
{
    // Results are rebuilt from scratch, so repeating the analysis does not count events twice.
    _accumulated.reset();
    _namedTotals.clear();
    std::stable_sort(_events.begin(), _events.end(), startsEarlier);
    Zelkor::Base::Tick total = 0;
    for (auto const& event : _events) {
        // Cloning the first event gives the sum its dynamic type, and with it the subclass's own
        // detail.
        if (!_accumulated)
            _accumulated.reset(event->clone());
        else
            _accumulated->merge(*event);
        Zelkor::Base::Tick const duration = event->duration();
        total += duration;
        if (auto const* named = dynamic_cast<NamedEvent const*>(event.get())) {
            // An existing entry is left untouched by try_emplace and is updated below: durations 5
            // and 7 under one second name end as count 2 and total 12.
            auto [entry, added] = _namedTotals.try_emplace(named->secondName, 1, duration);
            if (!added) {
                entry->second.first += 1;
                entry->second.second += duration;
            }
        }
    }
    if (_accumulated) {
        // The interval is artificial, so that its length is the summed time: events of 10 to 20
        // and 50 to 70 give 0 to 30, without the gap.
        _accumulated->start = 0;
        _accumulated->end = total;
    }
    onAnalyse();
}

void Track::merge(Track const& other)
{
    // By index over the events other has now: other may be this track (reports that share it).
    std::size_t const count = other._events.size();
    // With room reserved, emplace_back need not reallocate, which could throw and leak the raw
    // clone.
    _events.reserve(_events.size() + count);
    for (std::size_t i = 0; i < count; ++i)
        _events.emplace_back(other._events[i]->clone());
    analyse();
}

void Track::clear()
{
    _events.clear();
    _accumulated.reset();
}

void Track::write(std::ostream& os, int verbosity) const
{
    std::ios_base::fmtflags const flags = os.flags();
    os << std::left << std::setw(40) << ("  Track = '" + _name.str() + "'") << std::right;
    if (_accumulated) {
        // The count cannot be zero here: the sum exists only after events were analysed, and
        // clear() drops both together.
        double const count = static_cast<double>(_events.size());
        os << ", N = " << _events.size() << ", tot =";
        _accumulated->write(os);
        os << " avg=" << std::setw(8) << Detail::Microseconds(_accumulated->duration()) / count << "us";
    }
    os << std::endl;

    if (!_namedTotals.empty()) {
        os << "    Accumulated Named Events were ..." << "\n";
        for (auto const& [secondName, total] : _namedTotals) {
            double const microseconds = Detail::Microseconds(total.second);
            os << "      " << secondName.str() << " N = " << total.first << ", tot = " << std::setw(8)
               << microseconds << "us" << ", avg = " << std::setw(8) << microseconds / total.first << "us"
               << std::endl;
        }
    }

    if (!(verbosity & eVerbositySummary)) {
        Zelkor::Base::Tick const origin = Profiler::get().startStamp();
        for (auto const& event : _events) {
            // Built as one string so that the width pads the whole "@...us" text and not just the
            // part first written.
            std::ostringstream at;
            at << "@" << Detail::Microseconds(event->start - origin) << "us";
            os << "      " << std::setw(8) << at.str() << " ";
            event->write(os);
            os << std::endl;
        }
    }
    os.flags(flags);
}

} // namespace Zelkor::Profile
