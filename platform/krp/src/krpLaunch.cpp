/*
 * Hands kernel code the images and parameters of one launch, checking each index and each
 * parameter's declared kind and count before returning a reference.
 */
#include "KRP/Kernel/Launch.h"

#include <stdexcept>

namespace KRP::Kernel {

// Nothing is checked here, and the arrays and stores are held by pointer, so they must outlive
// this object.
Launch::Launch(ImageView const* images, std::size_t imageCount, CodeGen::MarshalledParam const* params,
               std::size_t paramCount, std::byte* inputStore, std::byte* outputStore,
               Zelkor::Math::Rect<int> const& region, int channels, IterationController const& controller,
               std::string const& kernelName) noexcept
    : _images(images), _imageCount(imageCount), _params(params), _paramCount(paramCount), _inputStore(inputStore),
      _outputStore(outputStore), _region(region), _channels(channels), _controller(controller),
      _kernelName(kernelName)
{
}

ImageView const& Launch::image(std::size_t i) const
{
    // The check matters because the array is a bare pointer with a separate count; with 2 images
    // bound, index 2 already throws.
    if (i >= _imageCount)
        throw std::out_of_range("kernel " + _kernelName + ": image " + std::to_string(i) + " of " +
                                std::to_string(_imageCount) + " bound");
    return _images[i];
}

CodeGen::MarshalledParam const& Launch::checkedParam(std::size_t i, CodeGen::ParamKind kind, int count) const
{
    if (i >= _paramCount)
        throw std::logic_error("kernel " + _kernelName + ": parameter index " + std::to_string(i) + " of " +
                               std::to_string(_paramCount));
    CodeGen::MarshalledParam const& p = _params[i];
    // Kind and count must both match the declaration. Reading a parameter of count 4 with count 1
    // throws rather than yielding its first element.
    if (p.kind != kind || p.count != count)
        throw std::logic_error("kernel " + _kernelName + ": parameter " + p.name + " read as " +
                               std::to_string(count) + " x " + CodeGen::ParamKindName(kind) + ", declared " +
                               std::to_string(p.count) + " x " + CodeGen::ParamKindName(p.kind));
    return p;
}

} // namespace KRP::Kernel
