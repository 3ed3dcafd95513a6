#pragma once

// The standard launch of an image operation: the kernel made for the images of its first pass on the device
// of the first image, one launch context, the scalars set by identifier with their kinds checked, and
// iterate over a region with a channel count. Several passes reuse the same kernel and context.

#include "krpKernelAdapter.h"

#include "KRP/CodeGen/Flags.h"
#include "KRP/Compute/Device.h"
#include "KRP/Compute/ProgramSource.h"
#include "KRP/Image/Image.h"
#include "KRP/JIT/Kernel.h"
#include "KRP/JIT/KernelExecutionContext.h"

#include "core/zkThrow.h"

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace KRP::Common::Detail {

using ImageList = std::vector<KRP::Image::Image const*>;

inline constexpr CodeGen::Flags kPlainFlags = 1;
inline constexpr CodeGen::Flags kFilterFlags = 19;

// Checks caller input at the entry of an operation, in every build type.
using Zelkor::Base::Require;

// The compute device holding image; raises Zelkor::Base::Assert for an empty image or a device that is not a
// framework compute device.
Compute::Device& ComputeDeviceOf(KRP::Image::Image const& image);

class KernelLaunch {
public:
    // Whether the constructor binds the images, or the caller binds them with bind() after setting scalars.
    enum class Binding { Now, Later };

    // Makes the kernel for images (their formats choose the variant) on the device of deviceOf (default:
    // images[0]) and the launch context, and binds images unless binding is Later.
    KernelLaunch(Compute::ProgramSource const& program, std::string_view kernelName, ImageList const& images,
                 CodeGen::Flags flags, KRP::Image::Image const* deviceOf = nullptr, Binding binding = Binding::Now);

    // Binds the images of a pass (same formats as the ones the kernel was made for).
    void bind(ImageList const& images);

    // Sets scalar `param` of the kernel; the framework checks its kind and count and marks the context
    // changed only when the value differs from the stored one.
    template <class T>
    void set(std::string_view param, T const& value)
    {
        _context->setParam(JIT::ParamName{std::string(), ParamId(_kernelName, param)}, value);
    }
    // Hands a raw block of bytes to parameter `param` (no kind check).
    void setData(std::string_view param, void const* data, std::size_t bytes);

    // Runs the kernel over region (all zeros: the kernel's whole iteration image) and channels (0: all).
    // Nothing runs when a bound image has no pixels (zero width or height): there is nothing to compute, and
    // the outputs of a reduction keep their zero start values.
    void run(Box const& region = Box{}, int channels = 0, bool splitRows = true);

    // Reads four floats back from output parameter `param`: untyped (a 16-byte zeroed buffer, the first 16
    // bytes of the parameter's value) or typed (the parameter must be a float4).
    std::array<float, 4> readUntyped(std::string_view param) const;
    std::array<float, 4> readTyped(std::string_view param) const;
    // Reads output parameter `param` back into value (typed: T's size must be the parameter's).
    template <class T>
    void read(std::string_view param, T& value) const
    {
        _context->getParamData(JIT::ParamName{std::string(), ParamId(_kernelName, param)}, &value, sizeof(T),
                               sizeof(T));
    }

private:
    std::string _kernelName;
    Compute::Device* _device;
    JIT::KernelPtr _kernel;
    boost::intrusive_ptr<JIT::KernelExecutionContext> _context;
};

// A new image like `like` with info (default: like's), on like's device, planar, in buffer memory: the image
// the allocating overloads make.
KRP::Image::Image MakeImageLike(KRP::Image::Image const& like);
KRP::Image::Image MakeImage(KRP::Image::Info const& info, KRP::Image::Image const& onDeviceOf);

} // namespace KRP::Common::Detail
