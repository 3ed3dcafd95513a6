#pragma once

#include "KRP/CodeGen/Flags.h"
#include "KRP/CodeGen/MarshalledParam.h"
#include "KRP/Compute/Context.h"
#include "KRP/Compute/ProgramSource.h"
#include "KRP/JIT/KernelDefinition.h"
#include "KRP/JIT/ParamName.h"
#include "KRP/KRPApi.h"
#include "KRP/Pixel/Pixel.h"

#include "core/zkRefCounter.h"

#include <boost/intrusive_ptr.hpp>

#include <cstddef>
#include <string>
#include <vector>

namespace KRP::Image {
class Image;
}

namespace KRP::JIT {

// A kernel variant made for one context and one set of image formats: its definition and the layout of its
// parameters in a launch context's two stores (inputs, outputs; each parameter 16-byte aligned).
class KRP_API Kernel : public Zelkor::Base::RefCounter {
public:
    // Finds the variant of source for the context's first device, flags and the formats of images (channel
    // count and sample type of each, in binding order; the images themselves are not kept). entryPoint is the
    // kernel's name, or empty for the program's only kernel. buildLog and infoLog, when given, receive the
    // requested and the chosen variant key. Throws KernelNotFoundException when no variant fits (see
    // PrecompiledKernels.h for the matching rules) or entryPoint names another kernel, and LaunchException
    // when images holds a null pointer or an empty image.
    static boost::intrusive_ptr<Kernel> Make(Compute::Context& context, Compute::ProgramSource const& source,
                                             std::vector<Image::Image const*> const& images,
                                             ParamName const& entryPoint, CodeGen::Flags flags,
                                             std::string* buildLog = nullptr, std::string* infoLog = nullptr);

    ~Kernel() override;

    std::string const& name() const noexcept { return _definition.name; }
    KernelDefinition const& definition() const noexcept { return _definition; }
    Compute::Context& context() const noexcept { return *_context; }
    // The key Make was asked for and the registered key it runs.
    std::string const& requestedKey() const noexcept { return _requestedKey; }
    std::string const& variantKey() const noexcept { return _variantKey; }
    // The image formats of the chosen variant, in binding order.
    std::vector<Pixel::Info> const& formats() const noexcept { return _formats; }

    // Parameters in declaration order, with their store and offset.
    std::vector<CodeGen::MarshalledParam> const& params() const noexcept { return _params; }
    std::size_t storeSize(CodeGen::ParamStore store) const noexcept { return _storeSizes[store]; }
    // The parameter named, or null. A non-zero id is matched against identifiers, id 0 against names.
    CodeGen::MarshalledParam const* findParam(ParamName const& name) const noexcept;

private:
    Kernel(Compute::ContextPtr context, KernelDefinition definition, std::string requestedKey, std::string variantKey,
           std::vector<Pixel::Info> formats);

    Compute::ContextPtr _context;
    KernelDefinition _definition;
    std::string _requestedKey;
    std::string _variantKey;
    std::vector<Pixel::Info> _formats;
    std::vector<CodeGen::MarshalledParam> _params;
    std::size_t _storeSizes[2] = {0, 0};
};

using KernelPtr = boost::intrusive_ptr<Kernel>;

} // namespace KRP::JIT
