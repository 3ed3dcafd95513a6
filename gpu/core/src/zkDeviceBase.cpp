/*
 * Gives callers a device interface whose work is done by an implementation object that the device
 * owns. Allocation, copying, quota, pooling and profiling-name calls pass straight through to it
 * with their arguments unchanged, so limits and error handling for them belong there. The device
 * itself adds two things: the constructor rejects a null implementation and links it back to the
 * device, and the destructor empties the memory pool before the implementation goes away.
 */
#include "core/zkDeviceBase.h"

#include "core/zkDeviceBaseImpl.h"
#include "core/zkFreeMemoryPool.h"
#include "core/zkMemoryHandle.h"
#include "core/zkThrow.h"

#include <iostream>

namespace Zelkor::Device {

DeviceBase::DeviceBase(Impl::DeviceBaseImpl* impl)
{
    // The forwarding methods use _impl without a null test, so this check is what lets them do so.
    // It runs before anything is taken over.
    if (impl == nullptr) {
        Zelkor::Base::Assert failure;
        failure.decorate("AssertCondition", "impl != nullptr");
        Zelkor::Base::ThrowDecorated(failure, "Device/src/zkDeviceBase", 305, __PRETTY_FUNCTION__);
    }
    _impl.reset(impl);
    // The back pointer holds this object's address, so it is valid just as long as the device
    // stays at that address and is alive.
    _impl->_owner = this;
}

DeviceBase::~DeviceBase()
{
    // An exception leaving a destructor would end the process, so a failed release becomes a
    // warning on standard error. Members are destroyed after this body, so _impl is still usable
    // both for the clearing and for the name in the message.
    try {
        _impl->pool().clear();
    } catch (...) {
        std::cerr << "Warning: device '" << _impl->info().name() << "' failed to release its pooled memory."
                  << std::endl;
    }
}

Info const& DeviceBase::info() const { return _impl->info(); }

bool DeviceBase::sharesAddressSpace(DeviceBase const& other) const
{
    // Both devices are compared through their implementations; the other device's private _impl is
    // reachable because it is the same class.
    return _impl->sharesAddressSpace(*other._impl);
}

bool DeviceBase::memDomainsAlias(MemoryDomain a, MemoryDomain b) const { return _impl->memDomainsAlias(a, b); }

Zelkor::Profile::NameType DeviceBase::profileAllocTrackName() const { return _impl->profileAllocTrackName(); }
Zelkor::Profile::NameType DeviceBase::profileFreeTrackName() const { return _impl->profileFreeTrackName(); }
Zelkor::Profile::NameType DeviceBase::profileAllocUnpooledTrackName() const
{
    return _impl->profileAllocUnpooledTrackName();
}
Zelkor::Profile::NameType DeviceBase::profileFreeUnpooledTrackName() const
{
    return _impl->profileFreeUnpooledTrackName();
}
Zelkor::Profile::NameType DeviceBase::profileCopyFromTrack() const { return _impl->profileCopyFromTrack(); }
Zelkor::Profile::NameType DeviceBase::profileCopyToTrack() const { return _impl->profileCopyToTrack(); }
Zelkor::Profile::NameType DeviceBase::profileCopyOnTrack() const { return _impl->profileCopyOnTrack(); }
Zelkor::Profile::NameType DeviceBase::profileExecuteTrack() const { return _impl->profileExecuteTrack(); }

Memory DeviceBase::allocate(std::uint64_t size, Alignment alignment) { return _impl->allocate(size, alignment); }

Memory DeviceBase::allocateInternal(std::uint64_t size, Alignment alignment)
{
    return _impl->allocateInternal(size, alignment);
}

boost::intrusive_ptr<MemoryHandle> DeviceBase::allocateHandle(std::uint64_t size, Alignment alignment)
{
    return _impl->allocateHandle(size, alignment);
}

boost::intrusive_ptr<MemoryHandle> DeviceBase::allocateHandleNoThrow(std::uint64_t size,
                                                                     Alignment alignment) noexcept
{
    // Since this method is noexcept, an exception escaping the implementation would call
    // std::terminate; a failure has to be told through the returned handle.
    return _impl->allocateHandleNoThrow(size, alignment);
}

void DeviceBase::free(Memory const& memory) { _impl->free(memory); }

void DeviceBase::copyFrom(Memory const& destination, Memory const& source, std::uint64_t length) const
{
    _impl->copyFrom(destination, source, length);
}

void DeviceBase::copyTo(Memory const& destination, Memory const& source, std::uint64_t length) const
{
    _impl->copyTo(destination, source, length);
}

std::uint64_t DeviceBase::nBytesAllocated() const { return _impl->nBytesAllocated(); }
std::uint64_t DeviceBase::nBytesUsedInTotal() const { return _impl->nBytesUsedInTotal(); }
void DeviceBase::setQuota(std::uint64_t bytes) { _impl->setQuota(bytes); }
std::uint64_t DeviceBase::quota() const { return _impl->quota(); }
void DeviceBase::setPoolMemoryThreshold(std::uint64_t bytes) { _impl->setPoolMemoryThreshold(bytes); }
std::uint64_t DeviceBase::poolMemoryThreshold() const { return _impl->poolMemoryThreshold(); }
void DeviceBase::setPoolMemorySize(std::uint64_t bytes) { _impl->setPoolMemorySize(bytes); }
std::uint64_t DeviceBase::poolMemorySize() const { return _impl->poolMemorySize(); }
void DeviceBase::setMaxPooledElements(std::uint32_t count) { _impl->setMaxPooledElements(count); }
std::uint32_t DeviceBase::maxPooledElements() const { return _impl->maxPooledElements(); }
void DeviceBase::setIsPooling(bool pooling) { _impl->setIsPooling(pooling); }
bool DeviceBase::isPooling() const { return _impl->isPooling(); }

} // namespace Zelkor::Device
