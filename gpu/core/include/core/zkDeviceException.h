#pragma once

#include "core/zkCoreApi.h"
#include "core/zkException.h"

namespace Zelkor::Device {

// Base of the errors of the device model.
class ZK_CORE_API Exception : public Zelkor::Base::Exception {
public:
    Exception() = default;
    Exception(Exception const&) = default;
    ~Exception() override;
};

// An allocation that failed after its retry. Thrown with "UserMessage"
// "Failed to allocate %%(Size)%% bytes on device %%(DeviceName)%%.", "Size" (unsigned long, the requested
// bytes), "DeviceName" and "DevicePtr" (the device implementation).
class ZK_CORE_API OutOfMemoryException : public Exception {
public:
    OutOfMemoryException() = default;
    OutOfMemoryException(OutOfMemoryException const&) = default;
    ~OutOfMemoryException() override;
};

} // namespace Zelkor::Device
