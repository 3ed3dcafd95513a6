#pragma once

#include "core/zkCoreApi.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace Zelkor::Base {

// A fixed block from which many threads take chunks without locking; emptied only as a whole.
//
// Every chunk has a size that is a multiple of the alignment, so it starts at an offset that is a multiple
// of it. A request that does not fit fails, and so does every later one until freeAll(), resize() or
// clear(), even one that would have fitted. freeAll, resize, clear and destruction must not run while other
// threads take chunks.
class ZK_CORE_API Arena {
public:
    // A block of capacity bytes (none for 0); an alignment of 0 is taken as 1.
    Arena(std::uint64_t capacity = 0, std::uint32_t alignment = 1);
    ~Arena();
    Arena(Arena const&) = delete;
    Arena& operator=(Arena const&) = delete;

    // A chunk of n bytes (rounded up to the alignment), or null when it does not fit. A request of 0 bytes
    // takes no room: it returns the current position, or null once the arena has run full.
    void* alloc(std::uint64_t n) noexcept;

    // Every chunk becomes free again; the block stays.
    void freeAll() noexcept { _arenaPos.store(0); }

    // A new capacity and alignment. Only on an empty arena (position 0): otherwise throws
    // Zelkor::Base::Assert and changes nothing.
    void resize(std::uint64_t capacity, std::uint32_t alignment);

    // Releases the block: capacity 0, alignment 1.
    void clear() noexcept;

    std::uint64_t capacity() const noexcept { return _capacity; }
    std::uint32_t alignment() const noexcept { return _alignment; }
    bool hasBlock() const noexcept { return static_cast<bool>(_block); }
    // Offset of the next free byte; above capacity() once a request has failed.
    std::uint64_t position() const noexcept { return _arenaPos.load(); }

private:
    std::uint64_t _capacity = 0;
    std::uint32_t _alignment = 1;
    std::atomic<std::uint64_t> _arenaPos{0};
    std::unique_ptr<std::byte[]> _block;
};

} // namespace Zelkor::Base
