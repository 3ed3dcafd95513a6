// The kernel path switch of the matching filters.

#include "krpMatchingKernels.h"

#include <atomic>

namespace KRP::Matching::Detail {

namespace {
std::atomic<KernelPath> pathInUse{KernelPath::Fast};
}

KernelPath KernelPathInUse()
{
    return pathInUse.load(std::memory_order_relaxed);
}

void SetKernelPathInUse(KernelPath path)
{
    pathInUse.store(path, std::memory_order_relaxed);
}

} // namespace KRP::Matching::Detail
