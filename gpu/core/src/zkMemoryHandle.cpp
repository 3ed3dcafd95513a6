/*
 * Owns one block of device memory: adopted host memory is booked with its device on construction,
 * and the destructor unpins and then frees whatever the handle still holds.
 */
#include "core/zkMemoryHandle.h"

#include "core/zkDeviceBase.h"
#include "core/zkDeviceBaseImpl.h"

#include <iostream>

namespace Zelkor::Device {

MemoryHandle::MemoryHandle(void* hostPtr, std::uint64_t size, std::int32_t alignment)
    : _memory(hostPtr, size, alignment)
{
    _memory.owningDevice->impl().accountAdoptedMemory(_memory);
}

MemoryHandle::~MemoryHandle()
{
    if (_memory.size == 0)
        return;
    // An exception that left a destructor would terminate the process, so a failure ends as a
    // warning.
    try {
        unpin();
        _memory.free();
    } catch (...) {
        std::cerr << "Warning: failed to free a block of " << _memory.size << " bytes." << std::endl;
    }
}

Memory MemoryHandle::release()
{
    Memory const memory = _memory;
    // Overwriting the handle's copy leaves the caller as the block's owner.
    _memory = Memory();
    _pinned = false;
    return memory;
}

void MemoryHandle::pin()
{
    if (!_pinned && _memory.owningDevice)
        _pinned = _memory.owningDevice->impl().pinMemory(_memory);
}

void MemoryHandle::unpin()
{
    if (_pinned && _memory.owningDevice) {
        _memory.owningDevice->impl().unpinMemory(_memory);
        _pinned = false;
    }
}

} // namespace Zelkor::Device
