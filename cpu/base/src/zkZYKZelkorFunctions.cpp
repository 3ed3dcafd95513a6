/*
 * Takes image memory from the bridge's allocator, gives it back and computes sizes; a failed
 * allocation or an overflowing size is raised as OutOfMemory.
 */
#include "base/zkImgAlloc.h"

#include "base/zkException.h"
#include "base/zkTembraBridge.h"

#include <new>

void* ZkImgAlloc(std::size_t bytes)
{
    try {
        return Zelkor::TembraBridge::TembraBridgeAlloc(bytes);
    } catch (const std::bad_alloc&) {
        throw Zelkor::Exceptions::OutOfMemory("unknown()", "zkZYKZelkorFunctions", __LINE__);
    }
}

void ZkImgFree(void* block) { Zelkor::TembraBridge::TembraBridgeFree(block); }

// {640, 480, 4} gives 1228800; an empty list gives 1.
std::size_t ZkImgBytes(std::initializer_list<std::size_t> factors)
{
    std::size_t bytes = 1;
    bool overflow = false;
    // Keeps the approximate size for the error, as `bytes` wraps on overflow.
    double wanted = 1.0;
    for (std::size_t factor : factors) {
        // Once set, `overflow` stays set, so a later zero factor cannot hide it.
        overflow = overflow || __builtin_mul_overflow(bytes, factor, &bytes);
        wanted *= double(factor);
    }
    if (overflow)
        throw Zelkor::Exceptions::OutOfMemory("unknown()", "zkZYKZelkorFunctions", __LINE__, wanted,
                                              "Image allocation");
    return bytes;
}
