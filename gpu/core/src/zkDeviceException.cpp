/*
 * Gives the device exception classes their out-of-line destructors, all defaulted.
 */
#include "core/zkDeviceException.h"

namespace Zelkor::Device {

Exception::~Exception() = default;
OutOfMemoryException::~OutOfMemoryException() = default;

} // namespace Zelkor::Device
