/*
 * Backs device memory with the host heap, so allocation and release can be observed without a GPU.
 * Allocating puts a block in a live set, releasing takes it out and frees it, and the destructor
 * frees whatever is left. One mutex serialises changes to that set and the counters, while copies
 * run without it.
 */
#pragma once

#include "core/zkDeviceBase.h"
#include "core/zkDeviceBaseImpl.h"
#include "core/zkDeviceException.h"
#include "core/zkHostCopy.h"
#include "core/zkThrow.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

namespace CoreTest {

// A device written the way a framework writes one: heap blocks, switches to make fresh allocations fail
// (an empty record) or throw, and a record of what it released.
class HeapDeviceImpl : public Zelkor::Device::Impl::DeviceBaseImpl {
public:
    explicit HeapDeviceImpl(std::string const& name = "Heap GPU",
                            Zelkor::Device::Type type = {Zelkor::Device::eOpenCL, Zelkor::Device::eGPU,
                                                         Zelkor::Device::eAMD})
        : DeviceBaseImpl(new Zelkor::Device::Info(type, name, 1 << 20, 4))
    {
    }
    ~HeapDeviceImpl() override
    {
        // Written before the loop frees the leftovers, so the count shows what was still
        // unreleased; the target must outlive the device.
        if (blocksAtDestruction)
            *blocksAtDestruction = _live.size();
        for (void* block : _live)
            std::free(block);
    }

    Zelkor::Device::Memory onAllocateUnPooled(std::uint64_t size, Zelkor::Device::Alignment alignment) override
    {
        std::lock_guard<std::mutex> guard(_mutex);
        // Counted before the switches are checked, so refused attempts count too; with both
        // switches set, failFresh wins and nothing is thrown.
        ++freshAllocations;
        if (failFresh)
            return {};
        if (throwFresh) {
            Zelkor::Device::Exception failure;
            failure.decorate("UserMessage", "Heap device refused %%(Size)%% bytes.").decorate("Size", size);
            ZK_THROW(failure);
        }
        // aligned_alloc wants a multiple of the alignment, so the size is rounded up: 100 bytes at
        // alignment 64 take 128, while the record still reports 100.
        void* block = std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
        _live.insert(block);
        return Zelkor::Device::Memory(block, size, size, alignment, owner(), Zelkor::Device::kBufferMemoryDomain);
    }
    void onFreeUnpooled(Zelkor::Device::Memory const& memory) override
    {
        std::lock_guard<std::mutex> guard(_mutex);
        ++releases;
        _live.erase(memory.ptr);
        std::free(memory.ptr);
    }
    void onCopyFrom(Zelkor::Device::Memory const& destination, Zelkor::Device::Memory const& source,
                    std::uint64_t length) const override
    {
        std::memcpy(destination.ptr, source.ptr, length);
    }
    void onCopyTo(Zelkor::Device::Memory const& destination, Zelkor::Device::Memory const& source,
                  std::uint64_t length) const override
    {
        std::memcpy(destination.ptr, source.ptr, length);
    }

    std::size_t liveBlocks() const
    {
        std::lock_guard<std::mutex> guard(_mutex);
        return _live.size();
    }

    bool failFresh = false;
    bool throwFresh = false;
    std::size_t* blocksAtDestruction = nullptr;
    int freshAllocations = 0;
    int releases = 0;

private:
    // Mutable so that the const liveBlocks can lock it.
    mutable std::mutex _mutex;
    std::set<void*> _live;
};

} // namespace CoreTest
