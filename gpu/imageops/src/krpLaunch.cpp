// The standard launch of the image operations.

#include "krpLaunch.h"

#include "core/zkException.h"
#include "core/zkThrow.h"

#include <cstring>

namespace KRP::Common::Detail {

// Launches one kernel over a list of images and reads back its output parameters. The constructor
// takes the device from an image, makes the kernel for the given images and flags, and creates the
// execution context that the other methods share. Images must be bound, at construction or through
// bind, and inputs set before run; the read methods come after it. MakeImage and MakeImageLike
// allocate further images on the device of an existing one.
Compute::Device& ComputeDeviceOf(KRP::Image::Image const& image)
{
    auto* const device = dynamic_cast<Compute::Device*>(image.device());
    Require(device != nullptr, "the first image of an image operation is on a framework compute device");
    return *device;
}

// Without deviceOf the first image decides the device, so images must not be empty then.
KernelLaunch::KernelLaunch(Compute::ProgramSource const& program, std::string_view kernelName,
                           ImageList const& images, CodeGen::Flags flags, KRP::Image::Image const* deviceOf,
                           Binding binding)
    : _kernelName(kernelName), _device(&ComputeDeviceOf(deviceOf ? *deviceOf : *images.front()))
{
    _kernel = JIT::Kernel::Make(_device->context(), program, images, JIT::ParamName{std::string(), 0}, flags);
    _context = new JIT::KernelExecutionContext(_kernel);
    // The kernel is made from images in either case; without Binding::Now they are not bound, and
    // bind has to follow before run.
    if (binding == Binding::Now) {
        _context->setImageParamBindings(images);
    }
}

void KernelLaunch::bind(ImageList const& images)
{
    _context->setImageParamBindings(images);
}

void KernelLaunch::setData(std::string_view param, void const* data, std::size_t bytes)
{
    _context->setParamData(JIT::ParamName{std::string(), ParamId(_kernelName, param)}, data, bytes);
}

void KernelLaunch::run(Box const& region, int channels, bool splitRows)
{
    // A single bound image without pixels turns the whole launch into a no-op, leaving the other
    // images untouched.
    for (KRP::Image::Image const& image : _context->imageBindings()) {
        if (!image.hasPixels()) {
            return;
        }
    }
    Kernel::IterationController controller;
    controller.region = region;
    controller.mode = 0;
    controller.channels = channels;
    controller.xStep = 1;
    controller.yStep = 1;
    controller.splitRows = splitRows;
    _context->iterate(*_device, controller);
}

std::array<float, 4> KernelLaunch::readUntyped(std::string_view param) const
{
    // Sixteen bytes hold four floats. Neither kind nor count is checked, so the bytes are
    // reinterpreted as floats whatever was declared.
    std::vector<std::uint8_t> buffer(16, 0);
    _context->getParamData(JIT::ParamName{std::string(), ParamId(_kernelName, param)}, buffer);
    std::array<float, 4> out{};
    std::memcpy(out.data(), buffer.data(), sizeof(out));
    return out;
}

std::array<float, 4> KernelLaunch::readTyped(std::string_view param) const
{
    JIT::ParamName const name{std::string(), ParamId(_kernelName, param)};
    CodeGen::MarshalledParam const& p = _context->getMarshalledParamThrow(name);
    // Only a parameter declared as exactly four floats passes; a single float goes to badType too.
    if (p.count != 4 || p.kind != CodeGen::kParamFloat) {
        _context->badType(name, p);
    }
    std::array<float, 4> out{};
    _context->getParamData(name, out.data(), sizeof(out), sizeof(out));
    return out;
}

KRP::Image::Image MakeImage(KRP::Image::Info const& info, KRP::Image::Image const& onDeviceOf)
{
    Require(!onDeviceOf.isEmpty(), "the image an operation allocates like is not empty");
    // Planar storage lets a channel's row be one contiguous array, which the fast row loops need
    // to avoid falling back to the plain ones.
    return KRP::Image::Image(info, onDeviceOf.device(), KRP::Image::LayoutSpec{KRP::Image::kPlanar, 1, 0}, 0,
                             Zelkor::Device::kBufferMemoryDomain);
}

KRP::Image::Image MakeImageLike(KRP::Image::Image const& like)
{
    return MakeImage(like.info(), like);
}

} // namespace KRP::Common::Detail
