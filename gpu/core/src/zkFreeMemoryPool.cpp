/*
 * Keeps freed blocks for reuse under two indexes: _blocks by capacity, to find the smallest fit,
 * and _ageList by insertion order, to evict the oldest. A block is in both or in neither, and
 * _poolSize and _elementCount follow along. Blocks leave by fetchMemory() to a caller or by
 * releaseBlock() to the device. _mutex guards both maps; releaseBlock() and the methods ending in
 * NoLocks expect it to be held. setDevice() has to run before the first block is fetched or
 * released.
 */
#include "core/zkFreeMemoryPool.h"

#include "core/zkDeviceBaseImpl.h"
#include "core/zkProfileEvent.h"
#include "core/zkProfileRecord.h"

#include <limits>

namespace Zelkor::Device::Impl {

FreeMemoryPoolImpl::~FreeMemoryPoolImpl() = default;

void FreeMemoryPoolImpl::setDelta(std::uint64_t bytes) { _delta.store(bytes); }

std::uint64_t FreeMemoryPoolImpl::poolSize() const { return _poolSize.load(); }

std::uint64_t FreeMemoryPoolImpl::nElements() const { return _elementCount.load(); }

void FreeMemoryPoolImpl::setDevice(DeviceBaseImpl* device)
{
    std::string const base = device->profileTrackBaseName();
    _insertTrack = Zelkor::Profile::NameType(base + "MemPoolInsertMemory");
    _fetchFailedTrack = Zelkor::Profile::NameType(base + "MemPoolFetchMemory/Failed");
    _fetchSucceededTrack = Zelkor::Profile::NameType(base + "MemPoolFetchMemory/Succeeded");
    _device = device;
}

void FreeMemoryPoolImpl::addMemory(Memory const& memory)
{
    if (memory.empty())
        return;
    Zelkor::Profile::BaseAutoEvent event(
        Zelkor::Profile::RecordSizeEvent(_insertTrack, __PRETTY_FUNCTION__, memory.capacity));
    std::lock_guard<std::mutex> guard(_mutex);
    AlignedAddress const address{memory.ptr, memory.alignment == 0 ? 1 : memory.alignment, _nextAge++};
    // A multimap inserts after the blocks of equal capacity, so equal capacities stay oldest first.
    auto const block = _blocks.emplace(memory.capacity, address);
    // The stored iterator stays valid while other multimap entries come and go, and _nextAge gives
    // each block its own key.
    _ageList.emplace(address.age, block);
    _poolSize += memory.capacity;
    ++_elementCount;
    std::uint64_t const maxElements = _maxElements.load();
    if (maxElements != 0 && _elementCount.load() > maxElements)
        freeSomeNoLocks(0, _elementCount.load() - maxElements);
    // Limits apply after the insert, so the new block can go too. With a maximum of 100 and blocks
    // of 60 and then 70, the excess of 30 evicts the 60.
    std::uint64_t const maxSize = _maxSize.load();
    if (maxSize != 0 && _poolSize.load() > maxSize)
        freeSomeNoLocks(_poolSize.load() - maxSize, 0);
}

Memory FreeMemoryPoolImpl::fetchMemory(std::uint64_t size, Alignment alignment)
{
    if (alignment == 0)
        alignment = 1;
    Zelkor::Profile::BaseAutoEvent event(
        Zelkor::Profile::RecordSizeEvent(_fetchSucceededTrack, __PRETTY_FUNCTION__, size));
    std::lock_guard<std::mutex> guard(_mutex);
    std::uint64_t const delta = _delta.load();
    std::uint64_t const largest =
        delta > std::numeric_limits<std::uint64_t>::max() - size ? std::numeric_limits<std::uint64_t>::max()
                                                                 : size + delta;
    // Starts at the smallest capacity that fits. For a size of 100 and a delta of 50, capacities
    // from 100 to 150 qualify.
    for (auto block = _blocks.lower_bound(size); block != _blocks.end(); ++block) {
        // The recorded alignment must be a multiple of the request: 64 serves 16, but not the
        // reverse.
        if (block->second.alignment % alignment != 0)
            continue;
        if (block->first > largest)
            break;
        // The record shows the requested size but keeps the full capacity, so a later free() can
        // pool the whole block again.
        Memory const memory(block->second.ptr, size, block->first, block->second.alignment, _device->owner(),
                            kBufferMemoryDomain);
        _ageList.erase(block->second.age);
        _poolSize -= block->first;
        --_elementCount;
        _blocks.erase(block);
        return memory;
    }
    // The event was opened under the success name; a miss renames it.
    if (Zelkor::Profile::Event* missed = event.event())
        missed->name = _fetchFailedTrack;
    return Memory();
}

void FreeMemoryPoolImpl::freeSome(std::uint64_t bytes)
{
    std::lock_guard<std::mutex> guard(_mutex);
    freeSomeNoLocks(bytes, 0);
}

void FreeMemoryPoolImpl::freeElements(std::uint64_t count)
{
    std::lock_guard<std::mutex> guard(_mutex);
    freeSomeNoLocks(0, count);
}

void FreeMemoryPoolImpl::freeAboveThreshold(std::uint64_t bytes)
{
    std::lock_guard<std::mutex> guard(_mutex);
    // The comparison is strict, so a capacity equal to bytes stays.
    freeWhereNoLocks([bytes](std::uint64_t capacity) { return capacity > bytes; });
}

void FreeMemoryPoolImpl::freeBelowThreshold(std::uint64_t bytes)
{
    std::lock_guard<std::mutex> guard(_mutex);
    freeWhereNoLocks([bytes](std::uint64_t capacity) { return capacity < bytes; });
}

void FreeMemoryPoolImpl::setMaxSize(std::uint64_t bytes)
{
    std::lock_guard<std::mutex> guard(_mutex);
    _maxSize = bytes;
    if (bytes != 0 && bytes < _poolSize.load())
        freeSomeNoLocks(_poolSize.load() - bytes, 0);
}

std::uint64_t FreeMemoryPoolImpl::maxSize() const { return _maxSize.load(); }

void FreeMemoryPoolImpl::setMaxElements(std::uint32_t count)
{
    std::lock_guard<std::mutex> guard(_mutex);
    _maxElements = count;
    if (count != 0 && count < _elementCount.load())
        freeSomeNoLocks(0, _elementCount.load() - count);
}

std::uint32_t FreeMemoryPoolImpl::maxElements() const { return static_cast<std::uint32_t>(_maxElements.load()); }

void FreeMemoryPoolImpl::clear()
{
    std::lock_guard<std::mutex> guard(_mutex);
    while (!_blocks.empty())
        releaseBlock(_blocks.begin());
}

void FreeMemoryPoolImpl::releaseBlock(Blocks::iterator block)
{
    std::uint64_t const capacity = block->first;
    // The size last requested is not kept, so capacity stands in for it. The device hook runs with
    // _mutex held and must not call back into this pool.
    Memory const memory(block->second.ptr, capacity, capacity, block->second.alignment, _device->owner(),
                        kBufferMemoryDomain);
    // Released first: when the device throws, the block stays pooled and the bookkeeping stays right.
    _device->freeUnpooled(memory);
    _ageList.erase(block->second.age);
    _blocks.erase(block);
    _poolSize -= capacity;
    --_elementCount;
}

// A target of 0 is ignored, so with both at 0 the loop empties the pool. Given blocks of 40, 30
// and 50 bytes, oldest first, a target of 60 bytes releases the first two, 70 bytes in all.
void FreeMemoryPoolImpl::freeSomeNoLocks(std::uint64_t bytes, std::uint64_t count)
{
    std::uint64_t freedBytes = 0;
    std::uint64_t freedCount = 0;
    while (!_ageList.empty() && !(bytes != 0 && freedBytes >= bytes) && !(count != 0 && freedCount >= count)) {
        Blocks::iterator const oldest = _ageList.begin()->second;
        freedBytes += oldest->first;
        ++freedCount;
        releaseBlock(oldest);
    }
}

template <class Predicate>
void FreeMemoryPoolImpl::freeWhereNoLocks(Predicate predicate)
{
    for (auto age = _ageList.begin(); age != _ageList.end();) {
        // Steps on before the release, because releaseBlock() erases this age entry.
        Blocks::iterator const block = (age++)->second;
        if (predicate(block->first))
            releaseBlock(block);
    }
}

} // namespace Zelkor::Device::Impl
