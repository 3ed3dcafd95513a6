#pragma once

#include "KRP/Compute/Device.h"
#include "KRP/KRPApi.h"
#include "KRP/Parallel/Parallel.h"

namespace KRP::Compute::Host {

// The host processor as a compute device: the first device of KRPLibrary::GetCurrentCPUContext(). Its memory
// is host RAM, which host code may read and write directly. Made by the framework, once per process.
class KRP_API Device : public Compute::Device {
public:
    Device();
    ~Device() override;

    // Runs host-side tasks over the processor's threads.
    Parallel::Threader const& threader() const noexcept { return _threader; }

private:
    Parallel::Threader _threader;
};

} // namespace KRP::Compute::Host
