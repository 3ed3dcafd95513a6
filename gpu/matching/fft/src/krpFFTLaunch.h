#pragma once

// One launch of a precompiled kernel of the Fourier and convolution code: the kernel made for the bound
// images on the device of the first, the scalars set by identifier (kinds checked by the framework), and one
// iterate over the whole iteration image, all channels.

#include "KRP/CodeGen/Flags.h"
#include "KRP/Compute/Device.h"
#include "KRP/Compute/ProgramSource.h"
#include "KRP/Image/Image.h"
#include "KRP/JIT/KernelExecutionContext.h"

#include "core/zkDeviceBase.h"
#include "core/zkProfileName.h"
#include "core/zkProfileRecord.h"
#include "core/zkThrow.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace KRP::FFT::Detail {

// Checks caller input at the entry of a transform, in every build type.
using Zelkor::Base::Require;

// The framework compute device holding image (Zelkor::Base::Assert for an empty image or another device).
KRP::Compute::Device& ComputeDeviceOf(KRP::Image::Image const& image);

inline KRP::JIT::ParamName Param(std::uint64_t id)
{
    return KRP::JIT::ParamName{std::string(), id};
}

// Launches program on the device of images[0] with code-generation flags; setParams sets the scalars. Nothing
// runs when a bound image has no pixels.
void LaunchKernel(KRP::Compute::ProgramSource const& program, std::vector<KRP::Image::Image const*> const& images,
                  KRP::CodeGen::Flags flags,
                  std::function<void(KRP::JIT::KernelExecutionContext&)> const& setParams = {});

// A scoped profiling event: a named event on the device's execute track for the life of the object, recorded
// only while the profiler runs (one check otherwise). Callers keep the name as a static atom.
class ProfileScope {
public:
    ProfileScope(Zelkor::Device::DeviceBase const& device, char const* function, Zelkor::Profile::NameType name)
        : _event(Zelkor::Profile::RecordNamedEvent(device.profileExecuteTrack(), function, name))
    {
    }

private:
    Zelkor::Profile::BaseAutoEvent _event;
};

} // namespace KRP::FFT::Detail
