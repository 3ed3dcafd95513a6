#pragma once

#include "KRP/CodeGen/MarshalledParam.h"
#include "KRP/KRPApi.h"
#include "KRP/Kernel/ImageView.h"
#include "KRP/Kernel/IterationController.h"

#include <cstddef>
#include <string>

namespace KRP::Kernel {

// What a kernel function receives for one launch: its bound images as views, the clipped region, the channel
// count, and its parameters already laid out in memory. Built by KernelExecutionContext::iterate; valid only
// during the call. The accessors check their index and type once per call (not per pixel): read parameters
// into locals at the top of a band, then loop.
class KRP_API Launch {
public:
    Launch(ImageView const* images, std::size_t imageCount, CodeGen::MarshalledParam const* params,
           std::size_t paramCount, std::byte* inputStore, std::byte* outputStore, Zelkor::Math::Rect<int> const& region,
           int channels, IterationController const& controller, std::string const& kernelName) noexcept;

    std::size_t imageCount() const noexcept { return _imageCount; }
    // The view of bound image i (binding order). Throws std::out_of_range for a bad index.
    ImageView const& image(std::size_t i) const;

    // The region of the launch, clipped to the iteration image: never empty when a kernel function runs.
    Zelkor::Math::Rect<int> const& region() const noexcept { return _region; }
    // The channels to process: the controller's count, or all channels of the iteration image when it is 0.
    int channels() const noexcept { return _channels; }
    IterationController const& controller() const noexcept { return _controller; }
    std::string const& kernelName() const noexcept { return _kernelName; }

    // Parameter i of the kernel definition (declaration order) as a value of type T, whose kind and element
    // count (CodeGen::ParamTraits) must match the declaration; a mismatch throws std::logic_error.
    template <class T>
    T const& param(std::size_t i) const
    {
        CodeGen::MarshalledParam const& p = checkedParam(i, CodeGen::ParamTraits<T>::kind, CodeGen::ParamTraits<T>::count);
        return *reinterpret_cast<T const*>(storeOf(p) + p.offset);
    }

    // Writes parameter i (an output of a reduction). Only the finish function of a kernel calls it.
    template <class T>
    void setOutput(std::size_t i, T const& value)
    {
        CodeGen::MarshalledParam const& p = checkedParam(i, CodeGen::ParamTraits<T>::kind, CodeGen::ParamTraits<T>::count);
        *reinterpret_cast<T*>(storeOf(p) + p.offset) = value;
    }

private:
    CodeGen::MarshalledParam const& checkedParam(std::size_t i, CodeGen::ParamKind kind, int count) const;
    std::byte* storeOf(CodeGen::MarshalledParam const& p) const noexcept
    {
        return p.store == CodeGen::kOutputStore ? _outputStore : _inputStore;
    }

    ImageView const* _images;
    std::size_t _imageCount;
    CodeGen::MarshalledParam const* _params;
    std::size_t _paramCount;
    std::byte* _inputStore;
    std::byte* _outputStore;
    Zelkor::Math::Rect<int> _region;
    int _channels;
    IterationController _controller;
    std::string const& _kernelName;
};

// The work of one band: the kernel processes every pixel of band (a sub-rectangle of launch.region(): whole
// rows, or whole columns when the controller's splitRows is false) and, for a reduction, accumulates into
// partial, its own zero-initialised block of KernelDefinition::partialBytes bytes. Bands of one launch run
// concurrently and must not write the same pixels.
using BandFunction = void (*)(Launch const& launch, Zelkor::Math::Rect<int> const& band, void* partial);

// Optional: prepares a band's partial block before the band runs (for example to +infinity for a minimum).
using PartialInitFunction = void (*)(Launch const& launch, void* partial);

// Optional, for reductions: runs once after every band has finished, on the calling thread, with the partial
// blocks in band order (the order is the same for every launch over the same region, so results are
// reproducible); writes the kernel's output parameters with Launch::setOutput.
using FinishFunction = void (*)(Launch& launch, void const* const* partials, std::size_t partialCount);

} // namespace KRP::Kernel
