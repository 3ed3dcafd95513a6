#pragma once

#include "krpSimulationConfig.h"

#include "KRP/Compute/Device.h"
#include "KRP/Compute/HostDevice.h"

#include "core/zkDeviceBaseImpl.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace KRP::Detail {

// The description of a framework device: interface and kind, name, memory size, the host's thread count.
boost::intrusive_ptr<Zelkor::Device::Info> MakeInfo(Zelkor::Device::Type type, std::string const& name,
                                                     std::uint64_t memory);

// Device memory in host RAM, for the CPU device and the simulated GPUs alike. A simulated GPU's
// implementation refuses allocations as its faults say; the quota is the core's own.
class HostMemoryDeviceImpl : public Zelkor::Device::Impl::DeviceBaseImpl {
public:
    HostMemoryDeviceImpl(boost::intrusive_ptr<Zelkor::Device::Info> info, std::int64_t allocFailAfter);

    Zelkor::Device::Memory onAllocateUnPooled(std::uint64_t size, Zelkor::Device::Alignment alignment) override;
    void onFreeUnpooled(Zelkor::Device::Memory const& memory) override;
    void onCopyFrom(Zelkor::Device::Memory const& destination, Zelkor::Device::Memory const& source,
                    std::uint64_t length) const override;
    void onCopyTo(Zelkor::Device::Memory const& destination, Zelkor::Device::Memory const& source,
                  std::uint64_t length) const override;

private:
    std::int64_t _allocFailAfter;
    std::atomic<std::int64_t> _allocations{0};
};

// A GPU that is not there: its own memory, kernels run on the CPU, failures on demand.
class SimulatedGPUDevice : public Compute::Device {
public:
    SimulatedGPUDevice(std::string const& name, SimulatedGPUSpec const& spec, SimulatedFaultSpec const& faults);
    // The same over a memory implementation of the caller's, made with the device's description.
    SimulatedGPUDevice(HostMemoryDeviceImpl* impl, SimulatedGPUSpec const& spec, SimulatedFaultSpec const& faults);

    void beforeLaunch(std::string const& kernelName) override;
    void beforeTransfer() override;

private:
    // Throws the interface's device error; a transfer failure says that it is one.
    [[noreturn]] void fail(bool transfer = false) const;

    SimulatedFaultSpec _faults;
    std::atomic<std::int64_t> _launchAttempts{0};
};

} // namespace KRP::Detail
