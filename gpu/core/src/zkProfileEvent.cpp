/*
 * Implements the plain, sized and named kinds of profile event. Writing prints the duration and
 * then lets the subclass append its own detail, cloning keeps the dynamic type, and the merge hook
 * folds another event's detail into this one.
 */
#include "core/zkProfileEvent.h"

#include "zkProfileTime.h"

#include <iomanip>
#include <ostream>

namespace Zelkor::Profile {

Event::~Event() = default;

Event* Event::clone() const { return new Event(*this); }

void Event::atStop() {}

void Event::onWrite(std::ostream&) const {}

void Event::onMerge(Event const&) {}

void Event::write(std::ostream& os) const
{
    // Right alignment would otherwise stay set on the caller's stream.
    std::ios_base::fmtflags const flags = os.flags();
    os << std::right << std::setw(8) << Detail::Microseconds(duration()) << "us";
    os.flags(flags);
    onWrite(os);
}

SizeEvent::~SizeEvent() = default;

Event* SizeEvent::clone() const { return new SizeEvent(*this); }

void SizeEvent::onWrite(std::ostream& os) const { os << " size=" << size << "bytes"; }

void SizeEvent::onMerge(Event const& other)
{
    // Events of another kind add nothing to the sum.
    if (auto const* sized = dynamic_cast<SizeEvent const*>(&other))
        size += sized->size;
}

NamedEvent::~NamedEvent() = default;

Event* NamedEvent::clone() const { return new NamedEvent(*this); }

void NamedEvent::onWrite(std::ostream& os) const
{
    if (secondName.atom() != 0)
        os << " name='" << secondName.str() << "'";
}

// A sum over several events has no single second name.
void NamedEvent::onMerge(Event const&) { secondName = NameType(); }

} // namespace Zelkor::Profile
