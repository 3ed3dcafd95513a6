/*
 * Carries an exception's decorations plus a list of earlier exceptions, newest first, and prints
 * the chain. stack() puts a snapshot of an earlier exception in front of that exception's own
 * history, and report() walks the list, indenting further each time.
 */
#include "core/zkException.h"

#include <ostream>
#include <sstream>

namespace Zelkor::Base {

namespace {

void writeFrameLine(std::ostream& os) { os << std::string(80, '+') << std::endl; }

} // namespace

Exception::~Exception() = default;

// Decorations are merged, keeping values already present, while the list of earlier exceptions is
// replaced.
Exception& Exception::operator=(Exception const& other)
{
    if (this != &other) {
        ExceptionDecoration::operator=(other);
        copyPreviousFrom(other);
    }
    return *this;
}

void Exception::copyPreviousFrom(Exception const& other)
{
    // A plain deep copy: the merging assignment of decorations must not mix in this list's old values.
    std::list<ExceptionDecoration> copy(other._previous);
    _previous.swap(copy);
}

void Exception::stack(Exception& previous)
{
    // Only the decorations are copied, and before the list changes. Stacking an exception on
    // itself keeps its list and adds its present state in front.
    ExceptionDecoration replaced(previous);
    if (&previous != this)
        copyPreviousFrom(previous);

    // The messages are stored filled in, next to their templates. The user message is stored even
    // when empty, the others only when there is text.
    replaced.decorate("FilledUserMessage", previous.formatMessageFromInfo("UserMessage"));
    for (auto const& [key, filledKey] : {std::pair{"UserSummary", "FilledUserSummary"},
                                         std::pair{"UserDetail", "FilledUserDetail"},
                                         std::pair{"UserTitle", "FilledUserTitle"}}) {
        std::string const filled = previous.formatMessageFromInfo(key);
        if (!filled.empty())
            replaced.decorate(filledKey, filled);
    }
    _previous.push_front(std::move(replaced));
}

void Exception::report(std::ostream& os) const
{
    writeFrameLine(os);
    os << "EXCEPTION REPORT" << std::endl;
    os << "  User message is '" << formatMessageFromInfo("UserMessage") << "'" << std::endl;
    ExceptionDecoration::report(os, 2);
    int indent = 4;
    for (ExceptionDecoration const& earlier : _previous) {
        std::string const pad(static_cast<std::size_t>(indent), ' ');
        os << std::endl;
        os << pad << "-------" << std::endl;
        os << pad << "PREVIOUSLY THREW" << std::endl;
        earlier.report(os, indent);
        os << pad << "-------" << std::endl;
        indent += 2;
    }
    writeFrameLine(os);
}

std::string Exception::report() const
{
    std::ostringstream os;
    report(os);
    return os.str();
}

NotImplemented::NotImplemented() { decorate("UserMessage", "Unimplemented code path."); }
NotImplemented::~NotImplemented() = default;

// Whoever throws supplies AssertCondition; without it the text ends in "(AssertCondition
// unknown)".
Assert::Assert() { decorate("UserMessage", "Assertion failed: %%(AssertCondition)%%"); }
Assert::~Assert() = default;

} // namespace Zelkor::Base
