#pragma once

#include "core/zkCoreApi.h"

#include <cstdint>

namespace Zelkor::Base {

// Nanoseconds of the real-time clock (seconds * 1,000,000,000 + nanoseconds).
using Tick = std::int64_t;

// The current Tick.
ZK_CORE_API Tick CurrentTick() noexcept;

} // namespace Zelkor::Base
