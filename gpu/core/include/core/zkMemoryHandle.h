#pragma once

#include "core/zkCoreApi.h"
#include "core/zkDeviceMemory.h"
#include "core/zkRefCounter.h"

#include <boost/intrusive_ptr.hpp>

#include <atomic>
#include <cstdint>

namespace Zelkor::Device {

// The counted owner of one block: frees it through Memory::free when the last reference goes, unless
// release() has handed the record back.
class ZK_CORE_API MemoryHandle : public Zelkor::Base::RefCounter {
public:
    // Owns memory, a block allocated from its device.
    explicit MemoryHandle(Memory const& memory) noexcept : _memory(memory) {}
    // Wraps host memory that the caller keeps owning (see Memory(void*, uint64_t, int32_t)): the dummy CPU
    // counts it as allocated and used, and the handle's free balances that; the host block itself is never
    // freed by the handle.
    MemoryHandle(void* hostPtr, std::uint64_t size, std::int32_t alignment);
    // Unpins and frees the record unless it is empty. A failure of the device is reported on standard
    // error, never thrown.
    ~MemoryHandle() override;
    MemoryHandle(MemoryHandle const&) = delete;
    MemoryHandle& operator=(MemoryHandle const&) = delete;

    // Returns the record and empties the handle's own, so the handle frees nothing.
    virtual Memory release();

    // Pins the block when not pinned (the device may refuse: isPinned() stays false).
    void pin();
    void unpin();
    bool isPinned() const noexcept { return _pinned; }

    // Marks a block whose contents now live elsewhere (a render that moved to another device): every image
    // over it is stale, and kernel launches and copies refuse it. The mark is never lifted; the block is
    // freed as usual when the last reference goes.
    void retire() noexcept { _retired.store(true, std::memory_order_release); }
    bool isRetired() const noexcept { return _retired.load(std::memory_order_acquire); }

    Memory const& memory() const noexcept { return _memory; }

private:
    Memory _memory;
    bool _pinned = false;
    std::atomic<bool> _retired{false};
};

using MemoryHandlePtr = boost::intrusive_ptr<MemoryHandle>;

} // namespace Zelkor::Device
