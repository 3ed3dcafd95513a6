// A module built with hidden visibility, as the GPU plug-ins are: it registers a kernel at load and works on
// framework images and devices made by the test executable.

#include "KRP/Compute/ProgramSource.h"
#include "KRP/Image/Image.h"
#include "KRP/JIT/KernelDefinition.h"
#include "KRP/JIT/KernelExecutionContext.h"
#include "KRP/JIT/PrecompiledKernels.h"
#include "KRP/Library.h"

namespace {

KRP::Compute::ProgramSource const moduleNegate_rpp(KRP::Compute::ProgramSource::HashOfName("moduleNegateKernel"));

void NegateBand(KRP::Kernel::Launch const& launch, Zelkor::Math::Rect<int> const& band, void*)
{
    KRP::Kernel::ImageView const& src = launch.image(0);
    KRP::Kernel::ImageView const& dst = launch.image(1);
    for (int c = 0; c < launch.channels(); ++c)
        for (int y = band.y; y < band.t; ++y)
            for (int x = band.x; x < band.r; ++x)
                *dst.at<float>(x, y, c) = -*src.at<float>(x, y, c);
}

bool const registered = [] {
    FlarqLibrary_ABI_0_1_001();
    KRP::JIT::KernelDefinition definition;
    definition.name = "moduleNegateKernel";
    definition.band = &NegateBand;
    KRP::Pixel::Info const f1{1, KRP::Pixel::kDataFloat};
    KRP::JIT::AddPrecompiledKernelVariants(moduleNegate_rpp, definition, {{f1, f1}});
    return true;
}();

} // namespace

// destination = -source on the device of source; sets a parameter the kernel lacks when askForMissingParam.
extern "C" __attribute__((visibility("default"))) void krpTestModuleNegate(KRP::Image::Image const& source,
                                                                           KRP::Image::Image const& destination,
                                                                           bool askForMissingParam)
{
    auto& device = dynamic_cast<KRP::Compute::Device&>(*source.device());
    std::vector<KRP::Image::Image const*> images{&source, &destination};
    KRP::JIT::KernelExecutionContext launch(
        KRP::JIT::Kernel::Make(device.context(), moduleNegate_rpp, images, {}, 19));
    launch.setImageParamBindings(images);
    if (askForMissingParam)
        launch.setParam(KRP::JIT::ParamName{"", 42}, 1.0f);
    launch.iterate(device, {});
}

// The module's view of the CPU context.
extern "C" __attribute__((visibility("default"))) KRP::Compute::Context* krpTestModuleCPUContext()
{
    return KRPLibrary::GetCurrentCPUContext().get();
}
