#pragma once

#include "core/zkCoreApi.h"
#include "core/zkDeviceBase.h"
#include "core/zkDeviceBaseImpl.h"

namespace Zelkor::Device {

namespace Impl {

// The placeholder host device "Dummy CPU" (Host interface, CPU, "Unknown Vendor", no memory, no cores,
// pooling off): it never allocates, frees nothing, and copies with the host copies.
class ZK_CORE_API DummyCPUImpl : public DeviceBaseImpl {
public:
    DummyCPUImpl();
    ~DummyCPUImpl() override;

    Memory onAllocateUnPooled(std::uint64_t size, Alignment alignment) override;
    void onFreeUnpooled(Memory const& memory) override;
    void onCopyFrom(Memory const& destination, Memory const& source, std::uint64_t length) const override;
    void onCopyTo(Memory const& destination, Memory const& source, std::uint64_t length) const override;
};

} // namespace Impl

// The process-wide dummy CPU, made on first use (thread-safe) and kept until the process exits. Its pool
// memory threshold is 0. The device of every record built from a host pointer.
ZK_CORE_API DeviceBase* getDummyCPU();

} // namespace Zelkor::Device
