#pragma once

#include "KRP/KRPApi.h"

#include <string>

// Simulated GPUs: GPU contexts whose devices keep their own memory (host memory that the framework treats as
// another device's), run kernels on the CPU and fail on demand. Set up from KRP_SIMULATED_GPUS and
// KRP_SIMULATED_GPU_FAULTS on first use of the framework; tests may replace the set-up in-process. The syntax
// of both variables is in platform/krp/README.md.
namespace KRP::Simulation {

// Replaces the simulated GPUs as if the variables held gpus and faults (an empty gpus means none). Contexts
// handed out before stay valid but are no longer listed by KRPLibrary::GetGPUContexts. Malformed items are
// reported on standard error and ignored. Not to be called while launches run on other threads.
KRP_API void Configure(std::string const& gpus, std::string const& faults);

// Configure from the current environment variables.
KRP_API void ConfigureFromEnvironment();

// Configures for a scope (a test) and restores the set-up from the environment at its end.
class KRP_API ScopedSimulatedGPUs {
public:
    ScopedSimulatedGPUs(std::string const& gpus, std::string const& faults = {});
    ~ScopedSimulatedGPUs();
    ScopedSimulatedGPUs(ScopedSimulatedGPUs const&) = delete;
    ScopedSimulatedGPUs& operator=(ScopedSimulatedGPUs const&) = delete;
};

} // namespace KRP::Simulation
