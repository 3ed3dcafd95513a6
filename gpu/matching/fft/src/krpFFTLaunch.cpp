/*
 * Makes, binds and runs one kernel over a set of images, in the order registration, kernel
 * creation, image binding, caller's scalars and a single iterate.
 */
#include "krpFFTLaunch.h"

#include "krpFFTKernels.h"

#include "KRP/JIT/Kernel.h"
#include "KRP/Kernel/IterationController.h"

#include "core/zkException.h"
#include "core/zkThrow.h"

namespace KRP::FFT::Detail {

KRP::Compute::Device& ComputeDeviceOf(KRP::Image::Image const& image)
{
    // The cast tests the type at run time, so an image on another kind of device, or on none,
    // gives null here.
    auto* const device = dynamic_cast<KRP::Compute::Device*>(image.device());
    Require(device != nullptr, "the image is on a framework compute device");
    return *device;
}

void LaunchKernel(KRP::Compute::ProgramSource const& program, std::vector<KRP::Image::Image const*> const& images,
                  KRP::CodeGen::Flags flags, std::function<void(KRP::JIT::KernelExecutionContext&)> const& setParams)
{
    // Tested before anything else, so with one image without pixels setParams is never called and
    // no kernel is made. The list must not be empty, because its first image picks the device.
    for (KRP::Image::Image const* image : images) {
        if (!image->hasPixels()) {
            return;
        }
    }
    RegisterFFTKernels();
    KRP::Compute::Device& device = ComputeDeviceOf(*images.front());
    KRP::JIT::KernelPtr const kernel =
        KRP::JIT::Kernel::Make(device.context(), program, images, KRP::JIT::ParamName{}, flags);
    boost::intrusive_ptr<KRP::JIT::KernelExecutionContext> const launch(new KRP::JIT::KernelExecutionContext(kernel));
    launch->setImageParamBindings(images);
    if (setParams) {
        setParams(*launch);
    }
    KRP::Kernel::IterationController controller;
    controller.region = {};
    controller.mode = 0;
    controller.channels = 0;
    controller.xStep = 1;
    controller.yStep = 1;
    controller.splitRows = true;
    launch->iterate(device, controller);
}

} // namespace KRP::FFT::Detail
