#pragma once

#include "KRP/Compute/Context.h"

#include <mutex>
#include <string>
#include <vector>

namespace KRP::Detail {

// The framework's process-wide state: the CPU context (made on first use, kept for the process) and the
// current set of simulated GPU contexts. Contexts are never destroyed before the process ends.
class Platform {
public:
    static Platform& Instance();

    Compute::ContextPtr cpuContext() const { return _cpuContext; }
    Compute::Device& cpuDevice() const { return _cpuContext->device(); }
    std::vector<Compute::ContextPtr> gpuContexts() const;

    // Replaces the simulated GPUs; reports malformed items on standard error.
    void configure(std::string const& gpus, std::string const& faults);
    void configureFromEnvironment();

private:
    Platform();

    Compute::ContextPtr _cpuContext;
    mutable std::mutex _mutex;
    std::vector<Compute::ContextPtr> _gpuContexts;
    // Contexts replaced by configure: kept so that a device's context() stays valid for images still on it.
    std::vector<Compute::ContextPtr> _retiredContexts;
};

} // namespace KRP::Detail
