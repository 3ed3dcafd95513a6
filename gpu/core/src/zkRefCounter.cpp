/*
 * Destroys the object with its last reference: fetch_sub returns the count before subtraction, so
 * 1 means none remain.
 */
#include "core/zkRefCounter.h"

namespace Zelkor::Base {

RefCounter::~RefCounter() = default;

void RefCounter::onLastReleaseRef() { delete this; }

void RefCounter::releaseRef() const
{
    if (_refCount.fetch_sub(1) == 1)
        const_cast<RefCounter*>(this)->onLastReleaseRef();
}

} // namespace Zelkor::Base
