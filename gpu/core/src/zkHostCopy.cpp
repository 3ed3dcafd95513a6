/*
 * Copies bytes between host records, and hands over to the other device when that one is not a
 * host device. HostCopyTo() looks at the destination and HostCopyFrom() at the source; when
 * neither needs handing over, both end in the same memmove.
 */
#include "core/zkHostCopy.h"

#include "core/zkDeviceBase.h"
#include "core/zkProfileRecord.h"
#include "core/zkThrow.h"

#include <algorithm>
#include <cstring>

namespace Zelkor::Device {

namespace {

bool isHost(DeviceBase const* device) { return device->info().type().api == eHost; }

} // namespace

void HostCopyFrom(Memory const& destination, Memory const& source, std::uint64_t length)
{
    // 0 means as much as fits: sizes of 100 and 60 give 60.
    if (length == 0)
        length = std::min(destination.size, source.size);
    ZK_ASSERT(length <= destination.size && length <= source.size);
    DeviceBase* const sourceDevice = source.device();
    if (sourceDevice && !isHost(sourceDevice)) {
        sourceDevice->copyTo(destination, source, length);
        return;
    }
    // Still 0 when either record has size 0, so this returns before the pointers are checked.
    if (length == 0)
        return;
    ZK_ASSERT(destination.ptr != nullptr && source.ptr != nullptr);
    Zelkor::Profile::BaseAutoEvent event(
        sourceDevice ? Zelkor::Profile::RecordSizeEvent(sourceDevice->profileCopyOnTrack(), __PRETTY_FUNCTION__, length)
                     : nullptr);
    // The two ranges may overlap, which memcpy would not permit.
    std::memmove(destination.ptr, source.ptr, length);
}

void HostCopyTo(Memory const& destination, Memory const& source, std::uint64_t length)
{
    DeviceBase* const destinationDevice = destination.device();
    if (destinationDevice && !isHost(destinationDevice)) {
        destinationDevice->copyFrom(destination, source, length == 0 ? std::min(destination.size, source.size) : length);
        return;
    }
    Zelkor::Profile::BaseAutoEvent event(
        destinationDevice
            ? Zelkor::Profile::RecordSizeEvent(destinationDevice->profileCopyOnTrack(), __PRETTY_FUNCTION__, length)
            : nullptr);
    HostCopyFrom(destination, source, length);
}

} // namespace Zelkor::Device
