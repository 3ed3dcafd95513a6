#pragma once

#include "krpSimulationConfig.h"

#include "KRP/Compute/Device.h"

#include <string>

namespace KRP::Detail {

// A GPU context's device backed by the installed OpenCL runtime (KRP_SIMULATED_GPUS item `opencl-runtime`):
// the first device of the first OpenCL platform that has one, with its own context and in-order queue. It is
// a simulated OpenCL GPU in every other way (its own memory, kernels on the CPU, injected faults), and it is
// also a KRP::Compute::OpenCL::Device: each of its memory blocks is an OpenCL buffer over the same bytes, so
// OpenCL libraries run on its images. Returns null and sets why when no OpenCL device can be opened.
Compute::DevicePtr MakeOpenCLRuntimeDevice(SimulatedGPUSpec const& spec, SimulatedFaultSpec const& faults,
                                           std::string& why);

} // namespace KRP::Detail
