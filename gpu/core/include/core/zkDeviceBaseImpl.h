#pragma once

#include "core/zkCoreApi.h"
#include "core/zkDeviceInfo.h"
#include "core/zkDeviceMemory.h"
#include "core/zkProfileName.h"

#include <boost/intrusive_ptr.hpp>

#include <atomic>
#include <mutex>
#include <cstdint>
#include <memory>
#include <string>

namespace Zelkor::Device {

class DeviceBase;
class MemoryHandle;

namespace Impl {

class FreeMemoryPoolImpl;

// The implementation behind a DeviceBase: description, byte counters, quota, free-block pool, pooling
// settings and profiling track names, and the device-independent memory management. A device derives from
// it and implements the four pure operations. The pool has its own lock, and the pooling switch and threshold
// one that free takes too; counters are atomic.
class ZK_CORE_API DeviceBaseImpl {
public:
    explicit DeviceBaseImpl(boost::intrusive_ptr<Info> info);
    virtual ~DeviceBaseImpl();
    DeviceBaseImpl(DeviceBaseImpl const&) = delete;
    DeviceBaseImpl& operator=(DeviceBaseImpl const&) = delete;

    // True for the same implementation, or when both are CPU devices with the Host interface.
    virtual bool sharesAddressSpace(DeviceBaseImpl const& other) const;
    // Whether two memory domains of this device alias each other: always true here.
    virtual bool memDomainsAlias(MemoryDomain a, MemoryDomain b) const;
    // Sets the quota and the pool's byte limit to bytes (0: none).
    virtual void setQuota(std::uint64_t bytes);
    // Pins a block for fast transfers; false when not supported (here).
    virtual bool pinMemory(Memory const& memory);
    virtual void unpinMemory(Memory const& memory);
    // Allocates a fresh block of at least size bytes; an empty record means failure. May throw a
    // Zelkor::Base::Exception (counted as a failure on the first attempt). A result without device is given
    // owner() as its device.
    virtual Memory onAllocateUnPooled(std::uint64_t size, Alignment alignment) = 0;
    // Releases a block. Runs with the pool's mutex held: must not call back into the pool.
    virtual void onFreeUnpooled(Memory const& memory) = 0;
    // Copy length bytes from source to destination (length already checked against both records).
    virtual void onCopyFrom(Memory const& destination, Memory const& source, std::uint64_t length) const = 0;
    virtual void onCopyTo(Memory const& destination, Memory const& source, std::uint64_t length) const = 0;

    // The handle that owns this implementation; blocks handed out name it as their device.
    DeviceBase* owner() const noexcept { return _owner; }
    Info const& info() const noexcept { return *_info; }

    // See DeviceBase for the allocation, free and copy operations.
    Memory allocate(std::uint64_t size, Alignment alignment);
    Memory allocateInternal(std::uint64_t size, Alignment alignment);
    boost::intrusive_ptr<MemoryHandle> allocateHandle(std::uint64_t size, Alignment alignment);
    boost::intrusive_ptr<MemoryHandle> allocateHandleNoThrow(std::uint64_t size, Alignment alignment) noexcept;
    void free(Memory const& memory);
    void copyFrom(Memory const& destination, Memory const& source, std::uint64_t length) const;
    void copyTo(Memory const& destination, Memory const& source, std::uint64_t length) const;

    // A fresh block from the device, bypassing the pool; empty when the quota refuses it. The request is
    // reserved against the quota before the device is asked, so concurrent allocations stay within it.
    Memory allocateUnPooled(std::uint64_t size, Alignment alignment);
    // Releases a block to the device, bypassing the pool; an empty record is ignored.
    void freeUnpooled(Memory const& memory);

    // Counts a block this device did not allocate (a host block adopted by a MemoryHandle) as allocated and
    // used, so that freeing it later balances the counters.
    void accountAdoptedMemory(Memory const& memory) noexcept;

    std::uint64_t nBytesAllocated() const noexcept { return _bytesAllocated.load(); }
    std::uint64_t nBytesUsedInTotal() const noexcept { return _bytesUsedInTotal.load(); }
    std::uint64_t quota() const noexcept { return _quota.load(); }
    void setPoolMemoryThreshold(std::uint64_t bytes);
    std::uint64_t poolMemoryThreshold() const noexcept { return _poolMemoryThreshold.load(); }
    void setPoolMemorySize(std::uint64_t bytes);
    std::uint64_t poolMemorySize() const;
    void setMaxPooledElements(std::uint32_t count);
    std::uint32_t maxPooledElements() const;
    void setIsPooling(bool pooling);
    bool isPooling() const noexcept { return _pooling.load(); }
    FreeMemoryPoolImpl& pool() noexcept { return *_pool; }
    FreeMemoryPoolImpl const& pool() const noexcept { return *_pool; }

    // "/Device/" + kind + "/" + interface + "/" + name + "/".
    std::string profileTrackBaseName() const;
    Zelkor::Profile::NameType profileAllocTrackName() const noexcept { return _allocTrack; }
    Zelkor::Profile::NameType profileFreeTrackName() const noexcept { return _freeTrack; }
    Zelkor::Profile::NameType profileAllocUnpooledTrackName() const noexcept { return _allocUnpooledTrack; }
    Zelkor::Profile::NameType profileFreeUnpooledTrackName() const noexcept { return _freeUnpooledTrack; }
    Zelkor::Profile::NameType profileCopyFromTrack() const noexcept { return _copyFromTrack; }
    Zelkor::Profile::NameType profileCopyToTrack() const noexcept { return _copyToTrack; }
    Zelkor::Profile::NameType profileCopyOnTrack() const noexcept { return _copyOnTrack; }
    Zelkor::Profile::NameType profileExecuteTrack() const noexcept { return _executeTrack; }

private:
    friend class Zelkor::Device::DeviceBase;

    DeviceBase* _owner = nullptr;
    boost::intrusive_ptr<Info> _info;
    std::atomic<std::uint64_t> _quota{0};
    std::atomic<std::uint64_t> _bytesAllocated{0};
    std::atomic<std::uint64_t> _bytesUsedInTotal{0};
    std::unique_ptr<FreeMemoryPoolImpl> _pool;
    // Held while a free decides to pool a block and while the pooling switch or threshold changes.
    std::mutex _poolSettingsMutex;
    std::atomic<bool> _pooling{true};
    std::atomic<std::uint64_t> _poolMemoryThreshold{~std::uint64_t(0)};
    Zelkor::Profile::NameType _allocTrack;
    Zelkor::Profile::NameType _freeTrack;
    Zelkor::Profile::NameType _allocUnpooledTrack;
    Zelkor::Profile::NameType _freeUnpooledTrack;
    Zelkor::Profile::NameType _copyFromTrack;
    Zelkor::Profile::NameType _copyToTrack;
    Zelkor::Profile::NameType _copyOnTrack;
    Zelkor::Profile::NameType _executeTrack;
};

} // namespace Impl
} // namespace Zelkor::Device
