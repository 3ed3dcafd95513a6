#pragma once

#include "core/zkCoreApi.h"

#include <atomic>
#include <cstdint>

namespace Zelkor::Base {

// Base of every shared object of the GPU family, held through boost::intrusive_ptr.
//
// The count lives in the object itself (no control block). A new object starts at 0; the first
// intrusive_ptr that takes it makes the count 1. Taking and dropping references is safe from any thread:
// the decrement and the test for zero are one atomic operation, so exactly one thread, the one that drops
// the last reference, runs onLastReleaseRef(), whose default deletes the object.
//
// The layout (virtual table, then the 32-bit count) and the slot order (destructor, onLastReleaseRef) are
// shared with the framework, whose contexts derive from this class: keep them.
class ZK_CORE_API RefCounter {
public:
    RefCounter() noexcept = default;
    // A copy is a new object: it starts unreferenced whatever the count of its source.
    RefCounter(RefCounter const&) noexcept {}
    RefCounter& operator=(RefCounter const&) noexcept { return *this; }

    virtual ~RefCounter();

    // What happens to an object nobody references any more: deletes it through its virtual destructor.
    virtual void onLastReleaseRef();

    // Takes one reference (the intrusive pointer's acquire hook).
    void addRef() const noexcept { _refCount.fetch_add(1); }

    // Drops one reference; the one that brings the count to 0 calls onLastReleaseRef().
    void releaseRef() const;

    // The current count; a snapshot for diagnostics and tests.
    std::int32_t refCount() const noexcept { return _refCount.load(); }

private:
    mutable std::atomic<std::int32_t> _refCount{0};
};

// The hooks of boost::intrusive_ptr, found by argument-dependent lookup.
inline void intrusive_ptr_add_ref(RefCounter const* object) noexcept { object->addRef(); }
inline void intrusive_ptr_release(RefCounter const* object) { object->releaseRef(); }

} // namespace Zelkor::Base
