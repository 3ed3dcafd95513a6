#pragma once

#include "KRP/Compute/Context.h"
#include "KRP/KRPApi.h"

#include <cstdint>
#include <vector>

// The framework's entry points for contexts.
namespace KRPLibrary {

// The CPU context: one host device with all cores. The same context for the life of the process.
KRP_API KRP::Compute::ContextPtr GetCurrentCPUContext();

// Every GPU context of interface api (Zelkor::Device::APIEnum value: 8 CUDA, 4 OpenCL), in the framework's
// order; empty when there is none. Without KRP_SIMULATED_GPUS there are no GPUs here, so the list is empty.
KRP_API std::vector<KRP::Compute::ContextPtr> GetGPUContexts(std::uint32_t api);

// The GPU context of interface api bound to the calling thread, else the first one of GetGPUContexts(api),
// else null.
KRP_API KRP::Compute::ContextPtr GetCurrentGPUContext(std::uint32_t api);

} // namespace KRPLibrary

// The framework's interface marker, called by the static initialisers of the plug-ins that use it. It makes
// sure the framework is set up (contexts and simulated GPUs are still made on first use) and reads nothing.
KRP_API void FlarqLibrary_ABI_0_1_001();
