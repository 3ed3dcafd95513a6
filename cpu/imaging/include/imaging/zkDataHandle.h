#pragma once

#include "imaging/zkAutoRef.h"

#include <base/zkRefCounter.h>

#include <cstddef>

namespace Zelkor {

namespace Memory {
// A reference-counted block of memory.
class Handle : public ZkRefCounter {
public:
    virtual void* getAllocatedData() = 0;
};
} // namespace Memory

namespace Image {
// One block of pixel storage from the host's image memory (uninitialised). Throws
// Exceptions::OutOfMemory when the block cannot be had.
class DataHandle : public Memory::Handle {
public:
    explicit DataHandle(std::size_t bytes);
    ~DataHandle() override;
    DataHandle(const DataHandle&) = delete;
    DataHandle& operator=(const DataHandle&) = delete;

    void* getAllocatedData() override { return _block; }

    static auto_ref<Memory::Handle> makeDataHandle(std::size_t bytes)
    {
        return auto_ref<Memory::Handle>(new DataHandle(bytes));
    }

private:
    void* _block = nullptr;
};
} // namespace Image

} // namespace Zelkor
