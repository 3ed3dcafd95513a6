#pragma once

#include "core/zkDeviceType.h"

#include <cstdint>
#include <string>
#include <vector>

namespace KRP::Detail {

// One simulated GPU asked for by KRP_SIMULATED_GPUS.
struct SimulatedGPUSpec {
    Zelkor::Device::APIEnum api = Zelkor::Device::eOpenCL;
    std::uint64_t memorySize = std::uint64_t(4) << 30;
    // Backed by the installed OpenCL runtime (item `opencl-runtime`): its memory blocks are OpenCL buffers too.
    bool openclRuntime = false;
};

// The failures KRP_SIMULATED_GPU_FAULTS injects into one simulated GPU. A count of -1 means never.
struct SimulatedFaultSpec {
    std::uint64_t quota = 0;         // bytes; 0 = no quota
    std::int64_t allocFailAfter = -1; // fresh allocations that succeed before every later one fails
    std::int64_t launchFailAfter = -1; // launches that succeed before every later one fails
    bool copyFail = false;            // every pixel transfer to or from the device fails
};

struct SimulationConfig {
    std::vector<SimulatedGPUSpec> gpus;
    std::vector<SimulatedFaultSpec> faults; // one per GPU
    std::vector<std::string> warnings;      // malformed items, ignored
};

// Parses the two variables' texts (syntax in platform/krp/README.md).
SimulationConfig ParseSimulationConfig(std::string const& gpus, std::string const& faults);

// "123", "64K", "3M", "2G", "1T" (binary multiples) as bytes; false for anything else or on overflow.
bool ParseByteSize(std::string const& text, std::uint64_t& bytes);

} // namespace KRP::Detail
