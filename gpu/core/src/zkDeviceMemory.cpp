/*
 * Describes a block of device memory and passes its operations on to the owning device. Without an
 * owner, free() and the copies do nothing. A copy length of 0 stands for the full size of this
 * record.
 */
#include "core/zkDeviceMemory.h"

#include "core/zkDeviceBase.h"
#include "core/zkDummyCPU.h"
#include "core/zkThrow.h"

ZK_DEFINE_NAME_ATOM_MANAGER(Zelkor::Device::Memory)

namespace Zelkor::Device {

// Interned in this order when the library loads.
MemoryDomain const kBufferMemoryDomain("buffer");
MemoryDomain const kTextureMemoryDomain("texture");

Memory::Memory(void* hostPtr, std::uint64_t hostSize, std::int32_t alignment)
    : ptr(hostPtr), size(hostSize), capacity(hostSize), alignment(static_cast<Alignment>(alignment)),
      owningDevice(getDummyCPU()), domain(kBufferMemoryDomain)
{
    ZK_ASSERT(alignment >= 0);
}

// An empty record equals nothing, itself included. Pointers are compared only when both devices
// share an address space, as equal addresses could otherwise mean different memory.
bool Memory::operator==(Memory const& other) const
{
    if (size == 0 || other.size == 0)
        return false;
    DeviceBase const* mine = device();
    DeviceBase const* theirs = other.device();
    return mine && theirs && mine->sharesAddressSpace(*theirs) && ptr == other.ptr && domain == other.domain;
}

DeviceBase* Memory::device() const
{
    if (owningDevice || !ptr)
        return owningDevice;
    Zelkor::Base::NotImplemented failure;
    Zelkor::Base::ThrowDecorated(failure, "Device/src/zkDeviceMemory", 45, __PRETTY_FUNCTION__);
}

void Memory::free()
{
    if (!owningDevice)
        return;
    // The record is reset only after the device returns, so it survives a free that throws.
    owningDevice->free(*this);
    *this = Memory();
}

void Memory::copyTo(Memory const& destination, std::uint64_t length) const
{
    if (owningDevice)
        owningDevice->copyTo(destination, *this, length == 0 ? size : length);
}

void Memory::copyFrom(Memory const& source, std::uint64_t length) const
{
    if (owningDevice)
        owningDevice->copyFrom(*this, source, length == 0 ? size : length);
}

} // namespace Zelkor::Device
