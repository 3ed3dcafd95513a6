/*
 * Hands out aligned slices of one preallocated block by moving an atomic position forward, so
 * concurrent alloc() calls need no lock. Slices are not given back singly; clear() drops the whole
 * block. A position of capacity + 1 marks the arena as full, and it stays so until clear(), after
 * which resize() can supply a new block.
 */
#include "core/zkArena.h"

#include "core/zkThrow.h"

namespace Zelkor::Base {

namespace {

std::unique_ptr<std::byte[]> makeBlock(std::uint64_t capacity)
{
    return capacity == 0 ? nullptr : std::make_unique<std::byte[]>(capacity);
}

} // namespace

Arena::Arena(std::uint64_t capacity, std::uint32_t alignment)
    : _capacity(capacity), _alignment(alignment == 0 ? 1 : alignment), _block(makeBlock(capacity))
{
}

Arena::~Arena() = default;

void* Arena::alloc(std::uint64_t n) noexcept
{
    std::uint64_t const full = _capacity + 1;
    if (n > _capacity) {
        // Can never fit: mark the arena full, as a request that overran it would.
        std::uint64_t pos = _arenaPos.load();
        // A failed exchange reloads pos, so the loop also ends when another thread has set the
        // mark.
        while (pos <= _capacity && !_arenaPos.compare_exchange_weak(pos, full)) {
        }
        return nullptr;
    }
    // n <= capacity, so neither the rounding nor the sums below can wrap.
    std::uint64_t const rounded = n == 0 ? 0 : _alignment * ((n - 1) / _alignment + 1);
    std::uint64_t start = _arenaPos.load();
    for (;;) {
        // With capacity 20, alignment 8 and start 16, a request of 3 rounds to 8, exceeds the 4
        // bytes left and moves the position to 21. Testing start first keeps the subtraction from
        // wrapping.
        if (start > _capacity || rounded > _capacity - start) {
            if (start <= _capacity && !_arenaPos.compare_exchange_weak(start, full))
                continue;
            return nullptr;
        }
        if (_arenaPos.compare_exchange_weak(start, start + rounded))
            return _block.get() + start;
    }
}

void Arena::resize(std::uint64_t capacity, std::uint32_t alignment)
{
    if (_arenaPos.load() != 0) {
        Assert failure;
        failure.decorate("AssertCondition", "_arenaPos.value() == 0");
        ThrowDecorated(failure, "Base/src/zkArena", __LINE__, "void Zelkor::Base::Arena::resize(size_t, unsigned int)");
    }
    if (capacity != _capacity) {
        _block.reset();
        _block = makeBlock(capacity);
    }
    _capacity = capacity;
    _arenaPos.store(0);
    _alignment = alignment == 0 ? 1 : alignment;
}

void Arena::clear() noexcept
{
    _arenaPos.store(0);
    _block.reset();
    _capacity = 0;
    _alignment = 1;
}

} // namespace Zelkor::Base
