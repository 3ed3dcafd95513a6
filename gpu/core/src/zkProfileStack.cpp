/*
 * Rebuilds the nesting of one thread's events from their time intervals. Events are queued first;
 * analyse() then hangs them below a root that spans the whole tick range, and writing walks the
 * tree with two more spaces per level.
 */
#include "core/zkProfileReport.h"
#include "core/zkProfiler.h"

#include <iomanip>
#include <limits>
#include <ostream>

namespace Zelkor::Profile {

bool StackedEvent::addChild(StackedEvent* node)
{
    // A node that starts after this event's end, or ends later than it, does not belong here. This
    // event's own start is not compared, so nesting depends on the order in which nodes arrive.
    if (event->end < node->event->start || event->end < node->event->end)
        return false;
    // With a last child of 10 to 50, a node of 20 to 30 goes below it, while one of 60 to 70
    // becomes its sibling.
    if (!children.empty() && children.back()->event->end >= node->event->end) {
        for (StackedEvent* child : children)
            if (child->addChild(node))
                return true;
    }
    children.push_back(node);
    return true;
}

void StackedEvent::write(std::ostream& os, int indent) const
{
    Zelkor::Base::Tick const origin = Profiler::get().startStamp();
    std::ios_base::fmtflags const flags = os.flags();
    os << std::string(static_cast<std::size_t>(std::max(indent, 0)), ' ') << std::right << std::setw(4)
       << event->start - origin << "<->" << std::setw(4) << event->end - origin << " " << std::setw(4)
       << event->duration() << " " << (event->function ? event->function : "") << " " << event->name.str() << " ";
    os.flags(flags);
    event->onWrite(os);
    os << std::endl;
    for (StackedEvent const* child : children)
        child->write(os, indent + 2);
}

Stack::Stack(boost::thread::id thread)
    : _thread(thread), _rootEvent(NameType("Root"), "Root", thread), _rootNode(&_rootEvent)
{
    _rootEvent.start = 0;
    // With the largest tick as its end, the root rejects no event.
    _rootEvent.end = std::numeric_limits<Zelkor::Base::Tick>::max();
}

Stack::~Stack() = default;

void Stack::addEvent(Event* event)
{
    if (event)
        _pending.push_back(event);
}

void Stack::analyse()
{
    _rootNode.children.clear();
    _nodes.clear();
    for (Event* event : _pending) {
        // The tree stores addresses of these elements, so the container must not relocate them as
        // it grows.
        _nodes.emplace_back(event);
        _rootNode.addChild(&_nodes.back());
    }
    // The next analysis starts from newly queued events alone.
    _pending.clear();
}

void Stack::write(std::ostream& os, int verbosity) const
{
    if (verbosity & eVerbositySummary)
        return;
    std::ios_base::fmtflags const flags = os.flags();
    os << "Thread " << _thread;
    os.flags(flags);
    os << std::endl;
    for (StackedEvent const* child : _rootNode.children)
        child->write(os, 2);
}

} // namespace Zelkor::Profile
