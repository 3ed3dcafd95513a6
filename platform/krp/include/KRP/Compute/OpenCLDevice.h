#pragma once

#include "KRP/KRPApi.h"

#ifndef CL_TARGET_OPENCL_VERSION
#define CL_TARGET_OPENCL_VERSION 120
#endif
#include <CL/cl.h>

namespace KRP::Compute::OpenCL {

// What a framework device of the OpenCL interface gives code that runs its own OpenCL work on the device's
// images (the OpenCL Fourier transform): the OpenCL context, device and command queue, and the OpenCL buffer of
// an image's memory. Framework devices backed by the installed OpenCL runtime (the `opencl-runtime` item of
// KRP_SIMULATED_GPUS) are such devices; reach this side with dynamic_cast from the KRP::Compute::Device.
//
// The buffers are made over the device's own memory blocks (CL_MEM_USE_HOST_PTR, aligned as the OpenCL device
// asks), so the framework's kernels and the OpenCL runtime see the same pixels; work enqueued on cmdQueue() is
// done once clFinish has returned.
class KRP_API Device {
public:
    virtual ~Device();

    virtual cl_context clContext() const noexcept = 0;
    virtual cl_device_id clDeviceID() const noexcept = 0;
    // The device's one command queue (in order).
    virtual cl_command_queue cmdQueue() const noexcept = 0;
    // The buffer of the memory block that starts at address (an allocated image's tile data), or null when no
    // block of this device starts there (a view into the middle of a block, another device's memory).
    virtual cl_mem memObject(void const* address) const = 0;
};

} // namespace KRP::Compute::OpenCL
