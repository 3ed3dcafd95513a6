#pragma once

#include "core/zkCoreApi.h"
#include "core/zkDeviceMemory.h"

#include <cstdint>

namespace Zelkor::Device {

// Copies length bytes (0: the smaller of the two sizes) from source to destination. When the source's
// device is not a Host device, its copyTo does the work; otherwise a plain memory copy, recorded on the
// source device's CopyOn track. A length larger than either record, or a null pointer with a non-zero
// length, throws Zelkor::Base::Assert and copies nothing.
ZK_CORE_API void HostCopyFrom(Memory const& destination, Memory const& source, std::uint64_t length);

// As HostCopyFrom, seen from the destination: when the destination's device is not a Host device, its
// copyFrom does the work; otherwise HostCopyFrom, recorded on the destination device's CopyOn track.
ZK_CORE_API void HostCopyTo(Memory const& destination, Memory const& source, std::uint64_t length);

} // namespace Zelkor::Device
