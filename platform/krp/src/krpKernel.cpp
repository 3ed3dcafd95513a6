/*
 * Turns a kernel request into a kernel object by looking up a precompiled variant. Make derives a
 * key from the program, the device, the flags and the image formats, lets FindVariant choose, and
 * passes the chosen definition to the constructor. That lays out the parameters, which findParam
 * then looks up.
 */
#include "KRP/JIT/Kernel.h"

#include "krpKernelRegistry.h"

#include "KRP/Exceptions.h"
#include "KRP/Image/Image.h"
#include "KRP/JIT/PrecompiledKernels.h"

#include "core/zkThrow.h"

namespace KRP::JIT {

namespace {

constexpr std::size_t kParamAlignment = 16;

} // namespace

KernelPtr Kernel::Make(Compute::Context& context, Compute::ProgramSource const& source,
                       std::vector<Image::Image const*> const& images, ParamName const& entryPoint,
                       CodeGen::Flags flags, std::string* buildLog, std::string* infoLog)
{
    std::vector<Pixel::Info> formats;
    for (std::size_t i = 0; i < images.size(); ++i) {
        // A null or empty image has no usable format to put in the key, so the request is refused
        // with the image's index.
        if (!images[i] || images[i]->isEmpty()) {
            LaunchException error("(program " + source.hash() + ")",
                                  "image " + std::to_string(i) + " of the kernel request is empty");
            ZK_THROW(error);
        }
        formats.push_back(images[i]->info().pixelInfo());
    }
    Compute::Device const& device = context.device();
    Detail::VariantKeyParts request;
    request.hash = source.hash();
    request.deviceKind = device.kind();
    request.api = device.api();
    request.flags = flags;
    request.formats = formats;
    std::string requestedKey;
    // A request that cannot be expressed as a key is reported as a missing kernel.
    try {
        requestedKey = VariantKey(source, device.kind(), device.api(), flags, formats);
    } catch (std::invalid_argument const& e) {
        KernelNotFoundException error(source.hash(), e.what());
        ZK_THROW(error);
    }
    Detail::ChosenVariant chosen = Detail::FindVariant(request, requestedKey);
    // An empty entry point accepts whatever the program defines; otherwise only the text is
    // compared, not the id.
    if (!entryPoint.text.empty() && entryPoint.text != chosen.definition.name) {
        KernelNotFoundException error(requestedKey, "the program has no kernel named " + entryPoint.text);
        ZK_THROW(error);
    }
    // Logs are written only after the lookup succeeded, and before the keys are moved away below.
    // Comparing the two shows whether another variant was chosen than requested.
    if (buildLog)
        *buildLog = "requested " + requestedKey;
    if (infoLog)
        *infoLog = "variant " + chosen.key;
    return KernelPtr(new Kernel(&context, std::move(chosen.definition), std::move(requestedKey),
                                std::move(chosen.key), std::move(chosen.formats)));
}

Kernel::Kernel(Compute::ContextPtr context, KernelDefinition definition, std::string requestedKey,
               std::string variantKey, std::vector<Pixel::Info> formats)
    : _context(std::move(context)), _definition(std::move(definition)), _requestedKey(std::move(requestedKey)),
      _variantKey(std::move(variantKey)), _formats(std::move(formats))
{
    for (ParamDecl const& decl : _definition.params) {
        CodeGen::MarshalledParam param;
        param.id = decl.id;
        param.name = decl.name;
        param.count = decl.count;
        param.kind = decl.kind;
        param.store = decl.store;
        // A running size per store: parameters of different stores do not affect each other's
        // offsets.
        std::size_t& size = _storeSizes[decl.store];
        // Rounds up to a multiple of 16: after a parameter ending at byte 20 the next starts at
        // 32. The stored size has no padding after the last parameter.
        param.offset = (size + kParamAlignment - 1) / kParamAlignment * kParamAlignment;
        size = param.offset + param.byteSize();
        _params.push_back(std::move(param));
    }
}

Kernel::~Kernel() = default;

// A nonzero id decides alone and the text is ignored; with id 0 the text must match, and an empty
// text finds nothing. The result points into this kernel's own list, so it must not outlive the
// kernel.
CodeGen::MarshalledParam const* Kernel::findParam(ParamName const& name) const noexcept
{
    for (CodeGen::MarshalledParam const& param : _params)
        if (name.id != 0 ? param.id == name.id : (!name.text.empty() && param.name == name.text))
            return &param;
    return nullptr;
}

} // namespace KRP::JIT
