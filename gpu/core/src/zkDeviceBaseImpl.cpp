/*
 * Hands out device memory, takes it back and keeps freed blocks in a pool for reuse. A request
 * goes through allocateInternal(), which may try the pool before allocateUnPooled(), the step that
 * checks the quota and calls the device hook. free() runs the other way, into the pool or through
 * freeUnpooled() to the device. Two counters follow this: _bytesAllocated holds the requested
 * sizes in callers' hands, while _bytesUsedInTotal holds capacities, idle pooled blocks included.
 */
#include "core/zkDeviceBaseImpl.h"

#include "core/zkDeviceBase.h"
#include "core/zkDeviceException.h"
#include "core/zkFreeMemoryPool.h"
#include "core/zkMemoryHandle.h"
#include "core/zkProfileEvent.h"
#include "core/zkProfileRecord.h"
#include "core/zkThrow.h"

#include <mutex>
#include <limits>

namespace Zelkor::Device::Impl {

namespace {

constexpr std::uint64_t kAllOnes = std::numeric_limits<std::uint64_t>::max();

// Subtracts bytes from counter without going below 0.
void subtractSaturating(std::atomic<std::uint64_t>& counter, std::uint64_t bytes) noexcept
{
    std::uint64_t current = counter.load();
    // A failed exchange reloads current, so the clamp is worked out again from the fresh value.
    // Taking 30 from a counter of 10 leaves 0, where a plain unsigned subtraction would wrap.
    while (!counter.compare_exchange_weak(current, current > bytes ? current - bytes : 0)) {
    }
}

Alignment atLeastOne(Alignment alignment) noexcept { return alignment == 0 ? 1 : alignment; }

} // namespace

DeviceBaseImpl::DeviceBaseImpl(boost::intrusive_ptr<Info> info)
    : _info(std::move(info)), _pool(std::make_unique<FreeMemoryPoolImpl>())
{
    ZK_ASSERT(_info != nullptr);
    std::string const base = profileTrackBaseName();
    _allocTrack = Zelkor::Profile::NameType(base + "MemAlloc");
    _freeTrack = Zelkor::Profile::NameType(base + "MemFree");
    _allocUnpooledTrack = Zelkor::Profile::NameType(base + "MemAllocUnpooled");
    _freeUnpooledTrack = Zelkor::Profile::NameType(base + "MemFreeUnpooled");
    _copyFromTrack = Zelkor::Profile::NameType(base + "CopyFrom");
    _copyToTrack = Zelkor::Profile::NameType(base + "CopyTo");
    _copyOnTrack = Zelkor::Profile::NameType(base + "CopyOn");
    _executeTrack = Zelkor::Profile::NameType(base + "Execute");
    // Must follow the setup of _info: the pool calls profileTrackBaseName() on this object to name
    // its own tracks.
    _pool->setDevice(this);
}

DeviceBaseImpl::~DeviceBaseImpl() = default;

bool DeviceBaseImpl::sharesAddressSpace(DeviceBaseImpl const& other) const
{
    if (&other == this)
        return true;
    Type const& mine = info().type();
    Type const& theirs = other.info().type();
    return mine.device == eCPU && theirs.device == eCPU && mine.api == eHost && theirs.api == eHost;
}

bool DeviceBaseImpl::memDomainsAlias(MemoryDomain, MemoryDomain) const { return true; }

// A quota of 0 means no limit. The same number caps the pool, replacing what setPoolMemorySize()
// set, and idle blocks beyond it are released at once.
void DeviceBaseImpl::setQuota(std::uint64_t bytes)
{
    _quota.store(bytes);
    _pool->setMaxSize(bytes);
}

bool DeviceBaseImpl::pinMemory(Memory const&) { return false; }

void DeviceBaseImpl::unpinMemory(Memory const&) {}

Memory DeviceBaseImpl::allocate(std::uint64_t size, Alignment alignment)
{
    Memory memory = allocateInternal(size, alignment);
    if (memory.empty()) {
        OutOfMemoryException failure;
        failure.decorate("UserMessage", "Failed to allocate %%(Size)%% bytes on device %%(DeviceName)%%.")
            .decorate("Size", static_cast<unsigned long>(size))
            .decorate("DeviceName", info().name())
            .decorate("DevicePtr", this);
        Zelkor::Base::ThrowDecorated(failure, "Device/src/zkDeviceBase", 113, __PRETTY_FUNCTION__);
    }
    return memory;
}

Memory DeviceBaseImpl::allocateInternal(std::uint64_t size, Alignment alignment)
{
    // A record of size 0 is an empty record: a 0-byte request can never succeed, and must not trim the pool.
    if (size == 0)
        return Memory();
    Zelkor::Profile::BaseAutoEvent event(Zelkor::Profile::RecordSizeEvent(_allocTrack, __PRETTY_FUNCTION__, size));
    alignment = atLeastOne(alignment);

    Memory memory;
    if (size <= poolMemoryThreshold() && isPooling())
        memory = _pool->fetchMemory(size, alignment);
    if (memory.empty()) {
        // An exception here counts as an empty result, so that trimming the pool still gets its
        // chance. The second attempt below has no such guard and lets it out.
        try {
            memory = allocateUnPooled(size, alignment);
        } catch (Zelkor::Base::Exception const&) {
            memory = Memory();
        }
    }
    if (memory.empty()) {
        // Freeing idle blocks also lowers _bytesUsedInTotal, which makes room under the quota. A
        // 100-byte request releases the oldest blocks until at least 200 bytes are gone or the
        // pool is empty; the test keeps 2 * size from overflowing.
        _pool->freeSome(size > kAllOnes / 2 ? kAllOnes : 2 * size);
        memory = allocateUnPooled(size, alignment);
    }
    // Counts the requested size, not the capacity, because free() subtracts the size.
    if (!memory.empty())
        _bytesAllocated.fetch_add(memory.size);
    return memory;
}

boost::intrusive_ptr<MemoryHandle> DeviceBaseImpl::allocateHandle(std::uint64_t size, Alignment alignment)
{
    Memory const memory = allocate(size, alignment);
    try {
        return boost::intrusive_ptr<MemoryHandle>(new MemoryHandle(memory));
    } catch (...) {
        free(memory);
        throw;
    }
}

boost::intrusive_ptr<MemoryHandle> DeviceBaseImpl::allocateHandleNoThrow(std::uint64_t size,
                                                                         Alignment alignment) noexcept
{
    Memory memory;
    try {
        memory = allocateInternal(size, alignment);
    } catch (...) {
        return nullptr;
    }
    if (memory.empty())
        return nullptr;
    try {
        return boost::intrusive_ptr<MemoryHandle>(new MemoryHandle(memory));
    } catch (...) {
        // free() can throw, and an exception leaving this noexcept function would end the program.
        try {
            free(memory);
        } catch (...) {
        }
        return nullptr;
    }
}

void DeviceBaseImpl::free(Memory const& memory)
{
    if (memory.empty())
        return;
    if (memory.owningDevice != nullptr && memory.owningDevice != _owner) {
        Zelkor::Base::Assert failure;
        failure.decorate("AssertCondition", "memory.owningDevice == owner()");
        ZK_THROW(failure);
    }
    Zelkor::Profile::BaseAutoEvent event(
        Zelkor::Profile::RecordSizeEvent(_freeTrack, __PRETTY_FUNCTION__, memory.capacity));
    subtractSaturating(_bytesAllocated, memory.size);
    {
        // The switch and threshold are read and the block pooled under the lock that changes them, so that a
        // block never enters a pool that was just cleared or trimmed.
        std::lock_guard<std::mutex> const lock(_poolSettingsMutex);
        // Only buffer blocks are pooled, since fetchMemory() labels whatever it returns with the
        // buffer domain. _bytesUsedInTotal stays as it is, because the device memory is still
        // held.
        if (memory.domain == kBufferMemoryDomain && memory.size <= poolMemoryThreshold() && isPooling()) {
            _pool->addMemory(memory);
            return;
        }
    }
    freeUnpooled(memory);
}

void DeviceBaseImpl::copyFrom(Memory const& destination, Memory const& source, std::uint64_t length) const
{
    // Bounds come from size, not capacity, so the slack of a reused larger block is out of reach.
    ZK_ASSERT(length <= destination.size && length <= source.size);
    onCopyFrom(destination, source, length);
}

void DeviceBaseImpl::copyTo(Memory const& destination, Memory const& source, std::uint64_t length) const
{
    ZK_ASSERT(length <= destination.size && length <= source.size);
    onCopyTo(destination, source, length);
}

Memory DeviceBaseImpl::allocateUnPooled(std::uint64_t size, Alignment alignment)
{
    alignment = atLeastOne(alignment);
    // The request is reserved against the quota before the device is asked, so that concurrent allocations
    // cannot together exceed it.
    std::uint64_t used = _bytesUsedInTotal.load();
    // size > limit is tested first so that limit - size cannot wrap. With a limit of 100 and a
    // size of 30, a total of 70 still passes and 71 fails. A failed exchange reloads used and the
    // test runs again.
    do {
        std::uint64_t const limit = quota();
        if (limit != 0 && (size > limit || used > limit - size))
            return Memory();
    } while (!_bytesUsedInTotal.compare_exchange_weak(used, used + size));

    Memory memory;
    {
        Zelkor::Profile::BaseAutoEvent event(
            Zelkor::Profile::RecordSizeEvent(_allocUnpooledTrack, __PRETTY_FUNCTION__, size));
        try {
            memory = onAllocateUnPooled(size, alignment);
        } catch (...) {
            subtractSaturating(_bytesUsedInTotal, size);
            throw;
        }
    }
    if (memory.empty()) {
        subtractSaturating(_bytesUsedInTotal, size);
        return memory;
    }
    // The reservation covered size, but freeUnpooled() subtracts capacity. If 100 bytes were asked
    // for and the device gave 128, the extra 28 are added here so that both sides match.
    if (memory.capacity >= size)
        _bytesUsedInTotal.fetch_add(memory.capacity - size);
    else
        subtractSaturating(_bytesUsedInTotal, size - memory.capacity);
    if (!memory.owningDevice)
        memory.owningDevice = _owner;
    return memory;
}

void DeviceBaseImpl::freeUnpooled(Memory const& memory)
{
    if (memory.empty())
        return;
    Zelkor::Profile::BaseAutoEvent event(
        Zelkor::Profile::RecordSizeEvent(_freeUnpooledTrack, __PRETTY_FUNCTION__, memory.capacity));
    // The counter drops only after the hook returns, so a block the device failed to release is
    // still counted.
    onFreeUnpooled(memory);
    subtractSaturating(_bytesUsedInTotal, memory.capacity);
}

// Adds to both counters what free() and freeUnpooled() later subtract. The quota is not consulted.
void DeviceBaseImpl::accountAdoptedMemory(Memory const& memory) noexcept
{
    _bytesAllocated.fetch_add(memory.size);
    _bytesUsedInTotal.fetch_add(memory.capacity);
}

// Only lowering the threshold releases blocks, and it compares capacities: going from 1000 to 500
// drops those of 501 bytes and up. The new value is stored last, so it does not take effect if a
// release throws.
void DeviceBaseImpl::setPoolMemoryThreshold(std::uint64_t bytes)
{
    std::lock_guard<std::mutex> const lock(_poolSettingsMutex);
    if (bytes < poolMemoryThreshold() && isPooling())
        _pool->freeAboveThreshold(bytes);
    _poolMemoryThreshold.store(bytes);
}

void DeviceBaseImpl::setPoolMemorySize(std::uint64_t bytes) { _pool->setMaxSize(bytes); }

std::uint64_t DeviceBaseImpl::poolMemorySize() const { return _pool->maxSize(); }

void DeviceBaseImpl::setMaxPooledElements(std::uint32_t count) { _pool->setMaxElements(count); }

std::uint32_t DeviceBaseImpl::maxPooledElements() const { return _pool->maxElements(); }

void DeviceBaseImpl::setIsPooling(bool pooling)
{
    std::lock_guard<std::mutex> const lock(_poolSettingsMutex);
    _pooling.store(pooling);
    if (!pooling)
        _pool->clear();
}

// The dummy CPU, for one, gets "/Device/CPU/Host/Dummy CPU/", to which the constructor and the
// pool append their track names.
std::string DeviceBaseImpl::profileTrackBaseName() const
{
    Type const& type = info().type();
    return std::string("/Device/") + DeviceText(type.device) + "/" + APIText(type.api) + "/" + info().name() + "/";
}

} // namespace Zelkor::Device::Impl
