#pragma once

#include "KRP/CodeGen/MarshalledParam.h"
#include "KRP/Compute/Device.h"
#include "KRP/Image/Image.h"
#include "KRP/JIT/Kernel.h"
#include "KRP/JIT/ParamName.h"
#include "KRP/KRPApi.h"
#include "KRP/Kernel/IterationController.h"

#include "core/zkRefCounter.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace KRP::JIT {

// One launch context of a kernel: its image bindings and parameter values, reused across the passes of an
// operation. Parameters start zeroed. The "changed" state says whether a parameter value differs from the one
// the last launch ran with: writing a value equal to the stored one leaves it as it is, iterate clears it.
//
// Typical use by an image operation:
//     auto kernel = KRP::JIT::Kernel::Make(device.context(), krpBlendKernel_rpp, images, {}, 1);
//     KRP::JIT::KernelExecutionContext launch(kernel);
//     launch.setImageParamBindings(images);
//     launch.setParam(ParamName{"", kAmountId}, t);
//     launch.iterate(device, KRP::Kernel::IterationController{});
class KRP_API KernelExecutionContext : public Zelkor::Base::RefCounter {
public:
    explicit KernelExecutionContext(KernelPtr kernel);
    ~KernelExecutionContext() override;
    KernelExecutionContext(KernelExecutionContext const&) = delete;
    KernelExecutionContext& operator=(KernelExecutionContext const&) = delete;

    Kernel& kernel() const noexcept { return *_kernel; }

    // Binds the images by position (the handles are copied, so temporaries such as translated views stay alive
    // until the next binding). Throws LaunchException when the count differs from the kernel's or a sample
    // type differs from its variant's; in strict variant matching also when a channel count differs.
    void setImageParamBindings(std::vector<Image::Image const*> const& images);
    std::vector<Image::Image> const& imageBindings() const noexcept { return _images; }

    // The parameter named; throws ParamNotFoundException when the kernel has none of that name.
    CodeGen::MarshalledParam const& getMarshalledParamThrow(ParamName const& name) const;
    // Throws BadTypeException naming the parameter and its declared kind and count.
    [[noreturn]] void badType(ParamName const& name, CodeGen::MarshalledParam const& param) const;

    // The bytes of param in its store (param must be one of this context's kernel's parameters).
    std::byte* paramData(CodeGen::MarshalledParam const& param) noexcept;
    std::byte const* paramData(CodeGen::MarshalledParam const& param) const noexcept;
    bool paramsChanged() const noexcept { return _changed; }
    void setParamsChanged(bool changed) noexcept { _changed = changed; }

    // The whole setting step for one value: find the parameter, check kind and element count against T
    // (badType on a mismatch, nothing written), write the bytes and mark the context changed only when they
    // differ from the stored ones.
    template <class T>
    void setParam(ParamName const& name, T const& value)
    {
        CodeGen::MarshalledParam const& p = getMarshalledParamThrow(name);
        if (p.kind != CodeGen::ParamTraits<T>::kind || p.count != CodeGen::ParamTraits<T>::count)
            badType(name, p);
        writeIfChanged(p, &value, sizeof(T));
    }

    // Writes a raw block (a matrix, an alignment record) of exactly the parameter's byte size, marking the
    // context changed only when the bytes differ. Throws BadTypeException for another byte count.
    void setParamData(ParamName const& name, void const* data, std::size_t bytes);

    // Untyped read-back: buffer is grown to at least the parameter's size and its first bytes are the value.
    void getParamData(ParamName const& name, std::vector<std::uint8_t>& buffer) const;
    // Typed read-back: copies bytes (at most bufferBytes, exactly the parameter's size) into buffer; throws
    // BadTypeException when bytes differs from the parameter's size or exceeds bufferBytes.
    void getParamData(ParamName const& name, void* buffer, std::size_t bufferBytes, std::size_t bytes) const;

    // Runs the kernel over the controller's region on device and returns when every band has finished.
    // Checks first (LaunchException): images bound, each with pixels and on device (or, for host memory, on a
    // device sharing its address space), steps of 1, a channel count within the iteration image's. A region
    // empty after clipping launches nothing. A simulated GPU may fail the launch (see KERNELS.md). An exception
    // thrown by a kernel function propagates after the other bands stop. Clears the changed state.
    void iterate(Compute::Device& device, KRP::Kernel::IterationController const& controller);

private:
    void writeIfChanged(CodeGen::MarshalledParam const& p, void const* data, std::size_t bytes);

    KernelPtr _kernel;
    std::vector<Image::Image> _images;
    std::unique_ptr<std::byte[]> _stores[2];
    bool _changed = false;
};

} // namespace KRP::JIT
