/*
 * Reads the wall clock as nanoseconds since the epoch, so adjusting the system clock shifts ticks.
 */
#include "core/zkTick.h"

#include <ctime>

namespace Zelkor::Base {

Tick CurrentTick() noexcept
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<Tick>(now.tv_sec) * 1000000000 + static_cast<Tick>(now.tv_nsec);
}

} // namespace Zelkor::Base
