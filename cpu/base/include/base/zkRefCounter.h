#pragma once

#include <atomic>
#include <cstdint>

// Intrusive reference-counted base of the CPU family (its exceptions, progress sinks, textures).
//
// Construction sets the count to 1: the creator holds the first reference. A copy carries the count of
// the object it copies. releaseRef() drops one reference and deletes the object through its virtual
// destructor when the count reaches 0. The count is atomic, so references may be taken and dropped on
// several threads at once.
class ZkRefCounter {
public:
    ZkRefCounter() noexcept = default;
    ZkRefCounter(const ZkRefCounter& other) noexcept : _refCount(other._refCount.load()) {}
    ZkRefCounter& operator=(const ZkRefCounter& other) noexcept
    {
        _refCount.store(other._refCount.load());
        return *this;
    }
    virtual ~ZkRefCounter();

    // Takes one more reference; answers the new count.
    std::int32_t addRef() noexcept { return _refCount.fetch_add(1) + 1; }
    // Drops one reference; deletes the object when none is left. Answers the new count.
    std::int32_t releaseRef();
    // The current count (a snapshot).
    std::int32_t refCount() const noexcept { return _refCount.load(); }

private:
    std::atomic<std::int32_t> _refCount{1};
};
