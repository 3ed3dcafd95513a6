#pragma once

// Fixtures shared by the matching-filter tests, on top of the image-operation fixtures (krpTestImages.h).

#include "krpMatchingKernels.h"
#include "krpTestImages.h"

#include "bridge/krpBufferManager.h"

#include "KRP/Library.h"

#include <limits>
#include <stdexcept>
#include <vector>

namespace KRP::Matching::Testing {

using namespace KRP::Common::Testing;
using Image = KRP::Image::Image;
using Box = Zelkor::Math::Rect<int>;
using KRP::Utils::BufferManagement::BufferManager;

// The code-generation flags the tests launch their kernels with, and a NaN to plant in images.
inline constexpr CodeGen::Flags kFlags = 19;
inline float const kNaN = std::numeric_limits<float>::quiet_NaN();

// Runs the registered kernels on the given path for a scope.
class ScopedKernelPath {
public:
    explicit ScopedKernelPath(KRP::Common::Detail::KernelPath path) : _previous(Detail::KernelPathInUse())
    {
        Detail::SetKernelPathInUse(path);
    }
    ~ScopedKernelPath() { Detail::SetKernelPathInUse(_previous); }
    ScopedKernelPath(ScopedKernelPath const&) = delete;
    ScopedKernelPath& operator=(ScopedKernelPath const&) = delete;

private:
    KRP::Common::Detail::KernelPath _previous;
};

// A manager working on the CPU device.
struct CpuManager {
    BufferManager manager{CpuDevice(), CpuDevice()};
};

// The first simulated GPU of the given interface (the scoped set-up must be alive); its context is kept.
inline Compute::Device& SimulatedGPU(std::uint32_t api)
{
    std::vector<Compute::ContextPtr> const contexts = KRPLibrary::GetGPUContexts(api);
    if (contexts.empty()) {
        throw std::runtime_error("no simulated GPU");
    }
    static std::vector<Compute::ContextPtr> kept;
    kept.push_back(contexts.front());
    return contexts.front()->device();
}

} // namespace KRP::Matching::Testing
