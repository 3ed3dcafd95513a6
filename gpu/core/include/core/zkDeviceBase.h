#pragma once

#include "core/zkCoreApi.h"
#include "core/zkDeviceInfo.h"
#include "core/zkDeviceMemory.h"
#include "core/zkProfileName.h"
#include "core/zkRefCounter.h"

#include <boost/intrusive_ptr.hpp>

#include <cstdint>
#include <memory>

namespace Zelkor::Device {

namespace Impl {
class DeviceBaseImpl;
}
class MemoryHandle;

// A compute device (the host processor, an OpenCL or CUDA GPU): a counted handle around its implementation,
// which holds the description, byte counters, quota, free-block pool and profiling track names.
//
// A device implementation derives from Impl::DeviceBaseImpl and implements its pure operations; the handle
// is made with `new DeviceBase(new MyDeviceImpl(info))` (or a subclass of DeviceBase) and held in a DevicePtr.
// Every operation but the constructor forwards to the implementation.
class ZK_CORE_API DeviceBase : public Zelkor::Base::RefCounter {
public:
    // Takes ownership of impl and makes this handle its owner. A null impl throws Zelkor::Base::Assert.
    explicit DeviceBase(Impl::DeviceBaseImpl* impl);
    // Releases every pooled block to the implementation, then deletes it.
    ~DeviceBase() override;
    DeviceBase(DeviceBase const&) = delete;
    DeviceBase& operator=(DeviceBase const&) = delete;

    Impl::DeviceBaseImpl& impl() noexcept { return *_impl; }
    Impl::DeviceBaseImpl const& impl() const noexcept { return *_impl; }

    Info const& info() const;
    bool sharesAddressSpace(DeviceBase const& other) const;
    bool memDomainsAlias(MemoryDomain a, MemoryDomain b) const;

    // Profiling tracks of this device, named "/Device/<kind>/<interface>/<name>/<track>".
    Zelkor::Profile::NameType profileAllocTrackName() const;         // MemAlloc
    Zelkor::Profile::NameType profileFreeTrackName() const;          // MemFree
    Zelkor::Profile::NameType profileAllocUnpooledTrackName() const; // MemAllocUnpooled
    Zelkor::Profile::NameType profileFreeUnpooledTrackName() const;  // MemFreeUnpooled
    Zelkor::Profile::NameType profileCopyFromTrack() const;          // CopyFrom
    Zelkor::Profile::NameType profileCopyToTrack() const;            // CopyTo
    Zelkor::Profile::NameType profileCopyOnTrack() const;            // CopyOn
    Zelkor::Profile::NameType profileExecuteTrack() const;           // Execute

    // size bytes, reusing a pooled block when one fits, else fresh (retried once after trimming the pool).
    // Throws OutOfMemoryException when both attempts fail and for a request of 0 bytes.
    Memory allocate(std::uint64_t size, Alignment alignment);
    // As allocate, but returns an empty record instead of throwing OutOfMemoryException.
    Memory allocateInternal(std::uint64_t size, Alignment alignment);
    // As allocate, the block owned by a new handle.
    boost::intrusive_ptr<MemoryHandle> allocateHandle(std::uint64_t size, Alignment alignment);
    // As allocateHandle, but null on every failure.
    boost::intrusive_ptr<MemoryHandle> allocateHandleNoThrow(std::uint64_t size, Alignment alignment) noexcept;
    // Gives a block back: into the pool when it qualifies, else released to the device.
    void free(Memory const& memory);
    // Copy length bytes from source to destination through the implementation. A length larger than either
    // record throws Zelkor::Base::Assert.
    void copyFrom(Memory const& destination, Memory const& source, std::uint64_t length) const;
    void copyTo(Memory const& destination, Memory const& source, std::uint64_t length) const;

    // Bytes handed out to callers (pooled blocks excluded).
    std::uint64_t nBytesAllocated() const;
    // Bytes held from the device (pooled blocks included).
    std::uint64_t nBytesUsedInTotal() const;

    // Refuses fresh allocations that would take nBytesUsedInTotal above bytes, and caps the pool at bytes;
    // 0 lifts both.
    void setQuota(std::uint64_t bytes);
    std::uint64_t quota() const;
    // Largest block size that is pooled; lowering it releases the pooled blocks above it.
    void setPoolMemoryThreshold(std::uint64_t bytes);
    std::uint64_t poolMemoryThreshold() const;
    // Byte limit of the pool (0: none).
    void setPoolMemorySize(std::uint64_t bytes);
    std::uint64_t poolMemorySize() const;
    // Block-count limit of the pool (0: none).
    void setMaxPooledElements(std::uint32_t count);
    std::uint32_t maxPooledElements() const;
    // Whether freed blocks may be kept for reuse; switching off releases the pool.
    void setIsPooling(bool pooling);
    bool isPooling() const;

private:
    std::unique_ptr<Impl::DeviceBaseImpl> _impl;
};

using DevicePtr = boost::intrusive_ptr<DeviceBase>;

} // namespace Zelkor::Device
