/*
 * Drops one reference atomically; the call that reaches zero deletes the object.
 */
#include "base/zkRefCounter.h"

ZkRefCounter::~ZkRefCounter() = default;

std::int32_t ZkRefCounter::releaseRef()
{
    const std::int32_t count = _refCount.fetch_sub(1) - 1;
    if (count == 0)
        delete this;
    return count;
}
