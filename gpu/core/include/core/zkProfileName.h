#pragma once

#include "core/zkNameAtom.h"

namespace Zelkor::Profile {

// The name of a profiling track or the second name of an event: an atom of the profiler's kind, 0 for no
// name. str() gives its text.
using NameType = Zelkor::Base::NameAtom<Profiler>;

} // namespace Zelkor::Profile
