#include "krpHostDevices.h"

#include "KRP/Exceptions.h"

#include "core/zkThrow.h"

#include <oneapi/tbb/info.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace KRP::Detail {

namespace {

// Pooled freed blocks are kept up to this many bytes per device, so renders that allocate the same scratch
// sizes again reuse them without letting the pool grow without end. It must hold what one render of the
// largest colour-step node has live at its peak on a 1920 x 1080 frame (about 520 MB, B_InteraxialShifter),
// with room for the blocks of other sizes that wait beside them: at 512 MB the pool gave back the oldest
// blocks every frame and the next frame mapped some 600 MB of fresh pages again.
constexpr std::uint64_t kPoolBytes = std::uint64_t(1) << 30;
constexpr Zelkor::Device::Alignment kMinAlignment = 64;
// Larger alignments are refused (the allocation fails): no caller needs them, and rounding them up to a power
// of two could overflow.
constexpr Zelkor::Device::Alignment kMaxAlignment = Zelkor::Device::Alignment(1) << 20;

std::uint64_t PhysicalMemory()
{
    long const pages = sysconf(_SC_PHYS_PAGES);
    long const pageSize = sysconf(_SC_PAGE_SIZE);
    return pages > 0 && pageSize > 0 ? std::uint64_t(pages) * std::uint64_t(pageSize) : 0;
}

} // namespace

boost::intrusive_ptr<Zelkor::Device::Info> MakeInfo(Zelkor::Device::Type type, std::string const& name,
                                                     std::uint64_t memory)
{
    return new Zelkor::Device::Info(type, name, memory, tbb::info::default_concurrency());
}

HostMemoryDeviceImpl::HostMemoryDeviceImpl(boost::intrusive_ptr<Zelkor::Device::Info> info,
                                           std::int64_t allocFailAfter)
    : DeviceBaseImpl(std::move(info)), _allocFailAfter(allocFailAfter)
{
}

Zelkor::Device::Memory HostMemoryDeviceImpl::onAllocateUnPooled(std::uint64_t size,
                                                                Zelkor::Device::Alignment alignment)
{
    if (_allocFailAfter >= 0 && _allocations.fetch_add(1) >= _allocFailAfter)
        return {};
    if (size == 0 || size > (std::uint64_t(1) << 48) || alignment > kMaxAlignment)
        return {};
    Zelkor::Device::Alignment const align = std::max(kMinAlignment, std::bit_ceil(std::max(alignment, 1u)));
    std::uint64_t const rounded = (size + align - 1) / align * align;
    void* block = std::aligned_alloc(align, rounded);
    if (!block)
        return {};
    return Zelkor::Device::Memory(block, size, size, align, owner(), Zelkor::Device::kBufferMemoryDomain);
}

void HostMemoryDeviceImpl::onFreeUnpooled(Zelkor::Device::Memory const& memory)
{
    std::free(memory.ptr);
}

void HostMemoryDeviceImpl::onCopyFrom(Zelkor::Device::Memory const& destination,
                                      Zelkor::Device::Memory const& source, std::uint64_t length) const
{
    std::memmove(destination.ptr, source.ptr, length);
}

void HostMemoryDeviceImpl::onCopyTo(Zelkor::Device::Memory const& destination, Zelkor::Device::Memory const& source,
                                    std::uint64_t length) const
{
    std::memmove(destination.ptr, source.ptr, length);
}

} // namespace KRP::Detail

namespace KRP::Compute::Host {

Device::Device()
    : Compute::Device(
          new Detail::HostMemoryDeviceImpl(
              Detail::MakeInfo({Zelkor::Device::eHost, Zelkor::Device::eCPU, Zelkor::Device::eUnknownVendor},
                               "Host CPU", Detail::PhysicalMemory()),
              -1),
          true)
{
    setPoolMemorySize(Detail::kPoolBytes);
}

Device::~Device() = default;

} // namespace KRP::Compute::Host

namespace KRP::Detail {

SimulatedGPUDevice::SimulatedGPUDevice(std::string const& name, SimulatedGPUSpec const& spec,
                                       SimulatedFaultSpec const& faults)
    : SimulatedGPUDevice(
          new HostMemoryDeviceImpl(
              MakeInfo({spec.api, Zelkor::Device::eGPU, Zelkor::Device::eUnknownVendor}, name, spec.memorySize),
              faults.allocFailAfter),
          spec, faults)
{
}

SimulatedGPUDevice::SimulatedGPUDevice(HostMemoryDeviceImpl* impl, SimulatedGPUSpec const& spec,
                                       SimulatedFaultSpec const& faults)
    : Device(impl, false), _faults(faults)
{
    // A device cannot hold more than its memory: the reported size is a quota too, lowered by a fault's quota.
    std::uint64_t const quota = faults.quota > 0 ? std::min(faults.quota, spec.memorySize) : spec.memorySize;
    setQuota(quota);
    setPoolMemorySize(std::min(quota, kPoolBytes));
}

void SimulatedGPUDevice::beforeLaunch(std::string const& kernelName)
{
    Device::beforeLaunch(kernelName);
    if (_faults.launchFailAfter >= 0 && _launchAttempts.fetch_add(1) >= _faults.launchFailAfter)
        fail();
}

void SimulatedGPUDevice::beforeTransfer()
{
    if (_faults.copyFail)
        fail(true);
}

void SimulatedGPUDevice::fail(bool transfer) const
{
    char const* const what = transfer ? "Pixel transfer to or from %%(Device)%% failed: " : "";
    if (api() == Zelkor::Device::eCUDA) {
        KRP::Compute::CUDA::Exception failure(719);
        failure.decorate("Device", name());
        if (transfer) failure.decorate("UserMessage", std::string(what) + "CUDA error %%(Error)%%.");
        ZK_THROW(failure);
    }
    KRP::Compute::OpenCL::DeviceException failure(-5);
    failure.decorate("Device", name());
    if (transfer) failure.decorate("UserMessage", std::string(what) + "OpenCL error %%(Error)%%.");
    ZK_THROW(failure);
}

} // namespace KRP::Detail
