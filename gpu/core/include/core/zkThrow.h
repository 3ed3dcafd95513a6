#pragma once

#include "core/zkCoreApi.h"
#include "core/zkDemangle.h"
#include "core/zkException.h"

#include <boost/exception/exception.hpp>

#include <string>

namespace Zelkor::Base {

// The path of a source file relative to the project's source tree ("gpu/core/src/zkArena.cpp"); a path
// outside the tree comes back unchanged. Returns a pointer into path.
ZK_CORE_API char const* SourceTreePath(char const* path) noexcept;

// Adds the throw-site values ("ThrowFile", "ThrowLine", "ThrowFunction", "ExceptionClass") to exception and
// throws a copy of it in boost's cloning wrapper, so it can also travel through boost::exception_ptr.
// Decorate the values that the exception's template names before calling this.
template <class E>
[[noreturn]] void ThrowDecorated(E& exception, char const* file, int line, char const* function)
{
    exception.decorate("ThrowFile", file)
        .decorate("ThrowLine", line)
        .decorate("ThrowFunction", function)
        .decorate("ExceptionClass", DemangleObjectName(exception));
    throw boost::enable_current_exception(exception);
}

} // namespace Zelkor::Base

// Throws the exception object `exception` (an lvalue) with the decorations of this throw site.
#define ZK_THROW(exception)                                                                                   \
    ::Zelkor::Base::ThrowDecorated((exception), ::Zelkor::Base::SourceTreePath(__FILE__), __LINE__,           \
                                   __PRETTY_FUNCTION__)

namespace Zelkor::Base {

// Throws Assert decorated with expectation (what the caller should have given) when condition is false: the
// argument check of entry points. Checked in every build type.
inline void Require(bool condition, char const* expectation)
{
    if (!condition) {
        Assert failure;
        failure.decorate("AssertCondition", expectation);
        ZK_THROW(failure);
    }
}

} // namespace Zelkor::Base

// Throws Zelkor::Base::Assert, decorated with the condition's source text, when condition is false.
// Checked in every build type.
#define ZK_ASSERT(condition)                                                                                  \
    do {                                                                                                      \
        if (!(condition)) {                                                                                   \
            ::Zelkor::Base::Assert zkAssertFailure;                                                           \
            zkAssertFailure.decorate("AssertCondition", #condition);                                          \
            ZK_THROW(zkAssertFailure);                                                                        \
        }                                                                                                     \
    } while (false)
