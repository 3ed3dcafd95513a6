#pragma once

#include "core/zkCoreApi.h"
#include "core/zkDeviceMemory.h"
#include "core/zkProfileName.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>

namespace Zelkor::Device::Impl {

class DeviceBaseImpl;

// A pooled block: its capacity is the key it is stored under; it is always in the "buffer" domain.
struct AlignedAddress {
    void* ptr = nullptr;
    Alignment alignment = 1;
    std::uint64_t age = 0; // position in the age list: lower is older
};

// The free blocks of one device, kept for reuse.
//
// A block is reused for a request of size bytes and alignment a when its capacity is between size and
// size + delta and its alignment is a multiple of a; the smallest such capacity wins, and among equal
// capacities the oldest. Limits (byte size, block count) release the oldest blocks first. Released blocks go
// to the device's freeUnpooled, with the pool's mutex held. All operations but setDevice, the three virtual
// ones, maxSize and maxElements lock the mutex; those may be called from the device's freeUnpooled.
class ZK_CORE_API FreeMemoryPoolImpl final {
public:
    FreeMemoryPoolImpl() = default;
    ~FreeMemoryPoolImpl();
    FreeMemoryPoolImpl(FreeMemoryPoolImpl const&) = delete;
    FreeMemoryPoolImpl& operator=(FreeMemoryPoolImpl const&) = delete;

    // How many bytes larger than a request a reused block may be (default 0: exact capacity only).
    virtual void setDelta(std::uint64_t bytes);
    // Sum of the capacities of the pooled blocks.
    virtual std::uint64_t poolSize() const;
    // Number of pooled blocks.
    virtual std::uint64_t nElements() const;

    // Binds the pool to its device and names its tracks; called once by the device's constructor.
    void setDevice(DeviceBaseImpl* device);
    // Keeps a freed block (an empty record is ignored), then trims to the limits.
    void addMemory(Memory const& memory);
    // A pooled block for the request, or an empty record on a miss.
    Memory fetchMemory(std::uint64_t size, Alignment alignment);
    // Releases the oldest blocks until at least bytes are freed; 0 releases every block.
    void freeSome(std::uint64_t bytes);
    // Releases the count oldest blocks; 0 releases every block.
    void freeElements(std::uint64_t count);
    // Releases every block whose capacity is above (below) bytes.
    void freeAboveThreshold(std::uint64_t bytes);
    void freeBelowThreshold(std::uint64_t bytes);
    // Byte limit (0: none); lowering it below the pool size trims.
    void setMaxSize(std::uint64_t bytes);
    std::uint64_t maxSize() const;
    // Block-count limit (0: none); lowering it below the count trims.
    void setMaxElements(std::uint32_t count);
    std::uint32_t maxElements() const;
    // Releases every block.
    void clear();

private:
    using Blocks = std::multimap<std::uint64_t, AlignedAddress>;

    void releaseBlock(Blocks::iterator block);
    void freeSomeNoLocks(std::uint64_t bytes, std::uint64_t count);
    template <class Predicate>
    void freeWhereNoLocks(Predicate predicate);

    DeviceBaseImpl* _device = nullptr;
    Blocks _blocks;
    std::map<std::uint64_t, Blocks::iterator> _ageList; // oldest first
    std::uint64_t _nextAge = 0;
    // Written under the mutex; atomic so that the unlocked readers see whole values.
    std::atomic<std::uint64_t> _maxSize{0};
    std::atomic<std::uint64_t> _maxElements{0};
    mutable std::mutex _mutex;
    std::atomic<std::uint64_t> _delta{0};
    std::atomic<std::uint64_t> _poolSize{0};
    std::atomic<std::uint64_t> _elementCount{0};
    Zelkor::Profile::NameType _insertTrack;
    Zelkor::Profile::NameType _fetchFailedTrack;
    Zelkor::Profile::NameType _fetchSucceededTrack;
};

} // namespace Zelkor::Device::Impl
