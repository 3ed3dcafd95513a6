#pragma once

#include "core/zkCoreApi.h"
#include "core/zkExceptionDecoration.h"

#include <iosfwd>
#include <list>
#include <string>

namespace Zelkor::Base {

// Base of every error the GPU family raises. Throw sites store values (see zkThrow.h); catch sites show
// formatMessageFromInfo("UserMessage"), or the full report.
class ZK_CORE_API Exception : public ExceptionDecoration {
public:
    Exception() = default;
    // Deep copy of the decoration and of every earlier decoration, in order.
    Exception(Exception const& other) = default;
    // The decoration merges as ExceptionDecoration's assignment does; the earlier decorations become a plain
    // copy of other's, so no value of this exception's old list survives in them.
    Exception& operator=(Exception const& other);
    ~Exception() override;

    // Records previous as the exception this one replaces: this exception's earlier decorations become a copy
    // of previous's (unless previous is this one), and a copy of previous's own decoration, with the filled
    // "FilledUserMessage" (always) and "FilledUserSummary", "FilledUserDetail", "FilledUserTitle" (when not
    // empty) added, goes in front of them. This exception's own decoration does not change.
    void stack(Exception& previous);

    // The decoration block of this exception alone.
    using ExceptionDecoration::report;
    // The full multi-line report: frame of 80 '+', user message, this decoration, then the earlier ones.
    void report(std::ostream& os) const;
    std::string report() const;

    // Earlier decorations, the most recent first.
    std::list<ExceptionDecoration> const& previous() const noexcept { return _previous; }

private:
    void copyPreviousFrom(Exception const& other);

    std::list<ExceptionDecoration> _previous;
};

// A code path that exists in the interface but has no implementation: "Unimplemented code path."
class ZK_CORE_API NotImplemented : public Exception {
public:
    NotImplemented();
    NotImplemented(NotImplemented const&) = default;
    ~NotImplemented() override;
};

// A failed check; throw sites decorate "AssertCondition" with the failed condition's source text:
// "Assertion failed: %%(AssertCondition)%%".
class ZK_CORE_API Assert : public Exception {
public:
    Assert();
    Assert(Assert const&) = default;
    ~Assert() override;
};

} // namespace Zelkor::Base
