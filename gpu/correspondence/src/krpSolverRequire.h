#pragma once

// The argument check of the solver's entry points, in every build type.

#include "core/zkException.h"
#include "core/zkThrow.h"

namespace KRP::NLTDE::Detail {

// Throws Zelkor::Base::Assert decorated with expectation (what the caller should have given) when condition
// is false.
inline void Require(bool condition, char const* expectation)
{
    if (!condition) {
        Zelkor::Base::Assert failure;
        failure.decorate("AssertCondition", expectation);
        ZK_THROW(failure);
    }
}

} // namespace KRP::NLTDE::Detail
