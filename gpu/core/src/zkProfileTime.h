#pragma once

#include "core/zkTick.h"

namespace Zelkor::Profile::Detail {

// Nanoseconds as microseconds, in floating point, the way every report line shows durations.
inline double Microseconds(Zelkor::Base::Tick nanoseconds)
{
    return static_cast<double>(nanoseconds) / 1000000000.0 * 1000000.0;
}

} // namespace Zelkor::Profile::Detail
