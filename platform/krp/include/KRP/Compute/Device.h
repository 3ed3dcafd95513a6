#pragma once

#include "KRP/KRPApi.h"

#include "core/zkDeviceBase.h"
#include "core/zkDeviceInfo.h"
#include "core/zkDeviceType.h"

#include <boost/intrusive_ptr.hpp>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace KRP::Compute {

class Context;

// A compute device of the framework: a Zelkor::Device::DeviceBase (description, counted memory with pool and
// quota) that belongs to one Context. The framework makes them: the host CPU, and the simulated GPUs when
// KRP_SIMULATED_GPUS asks for them. Kernels run on the CPU for every device; a simulated GPU holds its own
// memory (not addressable by host code through the framework) and injects the failures that
// KRP_SIMULATED_GPU_FAULTS configures.
class KRP_API Device : public Zelkor::Device::DeviceBase {
public:
    ~Device() override;

    // The context this device belongs to.
    Context& context() const noexcept { return *_context; }

    Zelkor::Device::APIEnum api() const noexcept { return info().type().api; }
    Zelkor::Device::DeviceEnum kind() const noexcept { return info().type().device; }
    std::string const& name() const noexcept { return info().name(); }
    // Whether host code may read and write this device's pixels directly (the CPU device).
    bool isHostAddressable() const noexcept { return _hostAddressable; }

    // Called by the framework before every kernel launch and every pixel transfer that involves this device;
    // a simulated GPU throws its configured failure here (KRP::Compute::OpenCL::DeviceException or
    // KRP::Compute::CUDA::Exception). Counts the launches.
    virtual void beforeLaunch(std::string const& kernelName);
    virtual void beforeTransfer();

    std::uint64_t launchCount() const noexcept { return _launches.load(); }

    // The descriptions of the framework's devices of interface api (Zelkor::Device::APIEnum value) and kind
    // (Zelkor::Device::DeviceEnum value), in the framework's order; empty when there are none.
    static std::vector<boost::intrusive_ptr<Zelkor::Device::Info>> findInfo(std::uint32_t api, std::uint32_t kind);

protected:
    Device(Zelkor::Device::Impl::DeviceBaseImpl* impl, bool hostAddressable);

private:
    friend class Context;
    Context* _context = nullptr;
    bool _hostAddressable;
    std::atomic<std::uint64_t> _launches{0};
};

using DevicePtr = boost::intrusive_ptr<Device>;

} // namespace KRP::Compute
