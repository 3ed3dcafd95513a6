/*
 * Chooses the compute contexts a node renders on and declares the knobs that show and switch that
 * choice. Construction takes the CPU context, then a list of GPU contexts for the wanted API, and
 * derives the first GPU and the multi-GPU flag from that list. The knob writes straight into
 * useGPU, so getContextsToUse combines the user's switch with the contexts found at construction
 * and falls back to the CPU context when nothing else qualifies. Contexts are not looked up again
 * later, except the OpenGL one, which stays empty until setGLContext is called.
 */
#include "bridge/zkKRPSettings.h"

#include "KRP/Library.h"

#include "Qv/Image/Knob.h"
#include "Qv/Image/Memory.h"

#include "core/zkDeviceType.h"

#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <limits>

namespace Zelkor::KRPSupport {

char const* const kKRPSettingsGPUKnobName = "useGPUIfAvailable";

namespace {

// Environment variable that makes the default constructor ask for OpenCL without trying CUDA
// first. Settings built with an explicit API ignore it.
char const* const kForceOpenCLVariable = "ZK_KRP_FORCE_OPENCL";

char const* const kGPUNameTooltip =
    "This is the GPU that will be used for rendering, when <b>Use GPU if available</b> is selected.\n\n"
    "If you have more than one GPU in your machine, you can select a different <b>GPU Device</b> to use by "
    "editing your <b>Preferences</b>. (Note that selecting a different GPU will require a restart of Tembra "
    "to take effect.)\n\n"
    "<b>Local GPU</b> will be shown as <b>Not available</b> when any of the following is true:\n"
    "\t * <b>Use CPU</b> is selected as the <b>GPU Device</b> in your <b>Preferences</b>.\n"
    "\t * No suitable GPU was found on your system. Please refer to the documentation for details of the "
    "requirements for GPU acceleration.\n"
    "\t * It was not possible to create a context for processing on the selected GPU. For example, this can "
    "happen when there is not enough free memory available on the GPU.\n\n\n"
    "\tTo use the GPU when rendering from the command line, add <b>--gpu</b> to your command.\n";

char const* const kUseGPUTooltip =
    "Select this to render on the <b>Local GPU</b>, if available.\n\n"
    "You can select this even if no GPU is currently available on your machine. The GPU will then be used "
    "whenever the script is opened on a machine which does have a GPU available. You should also select this "
    "if you wish to render from the command line with the <b>--gpu</b> option.\n\n"
    "If this node requires full frames from its inputs, and is therefore unable to reduce its memory "
    "overhead, it will fall back to the CPU if an attempt to render a frame on the GPU fails due to lack of "
    "memory. When this occurs, a warning message will be printed to the console.";

// 'name - interface (vendor/kind)' of a context's first device: two GPUs of the same model read the same.
std::string DeviceModelText(KRP::Compute::Context const& context)
{
    Zelkor::Device::Info const& info = context.device(0).info();
    Zelkor::Device::Type const& type = info.type();
    return info.name() + " - " + Zelkor::Device::APIText(type.api) + " (" +
           Zelkor::Device::VendorText(type.vendor) + "/" + Zelkor::Device::DeviceText(type.device) + ")";
}

} // namespace

// The unnamed bool has no effect in any of these fetch functions; constructorCommon and
// setGLContext simply pass true.
ContextPtr FetchCPUContext(bool) { return KRPLibrary::GetCurrentCPUContext(); }
ContextPtr FetchOpenCLContext(bool) { return KRPLibrary::GetCurrentGPUContext(Zelkor::Device::eOpenCL); }
ContextPtr FetchCUDAContext(bool) { return KRPLibrary::GetCurrentGPUContext(Zelkor::Device::eCUDA); }
ContextPtr FetchOpenGLContext(bool) { return KRPLibrary::GetCurrentGPUContext(Zelkor::Device::eOpenGL); }
std::vector<ContextPtr> FetchCUDAContexts(bool) { return KRPLibrary::GetGPUContexts(Zelkor::Device::eCUDA); }

std::vector<ContextPtr> FetchOpenCLContexts(bool)
{
    KRP::Compute::Device::findInfo(Zelkor::Device::eOpenCL, Zelkor::Device::eGPU);
    return KRPLibrary::GetGPUContexts(Zelkor::Device::eOpenCL);
}

// Reads a leading decimal number and ignores what follows it: "1abc" gives 1, while "yes" and an
// empty text give 0, which means not forced.
std::int32_t ParseForceOpenCLValue(char const* text) noexcept
{
    if (text == nullptr) return 0;
    errno = 0;
    long long const value = std::strtoll(text, nullptr, 10);
    // The clamp has to come before the narrowing cast. Without it 4294967296 would be cut down to
    // 0 and read as not forced; with it the result is 2147483647. A number too long even for
    // strtoll comes back as the long long limit and is clamped here too.
    if (value > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
    if (value < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(value);
}

// Echoes the parsed number, not the raw text, and only when the variable is set, so an ordinary
// run prints nothing.
std::int32_t ReadForceOpenCLValue(std::ostream& err)
{
    char const* const text = std::getenv(kForceOpenCLVariable);
    if (text == nullptr) return 0;
    std::int32_t const value = ParseForceOpenCLValue(text);
    err << kForceOpenCLVariable << ": " << value << std::endl;
    return value;
}

std::int32_t ForceOpenCLValue()
{
    // Function-local static: the environment is read and the value echoed at most once per
    // process, even with several threads. Changing the variable after the first
    // default-constructed settings object has no effect.
    static std::int32_t const value = ReadForceOpenCLValue(std::cerr);
    return value;
}

// Any non-zero number forces OpenCL, negative ones included.
KRPSettings::KRPSettings() { constructorCommon(ForceOpenCLValue() != 0 ? eGPU_API_OpenCL : eGPU_API_CUDAThenOpenCL); }

KRPSettings::KRPSettings(GPU_API api) { constructorCommon(api); }

KRPSettings::~KRPSettings() = default;

// Sets the state shared by both constructors. gpuContext and multiGPU are derived from
// gpuContexts, so they must be assigned after the switch and again whenever the list changes.
void KRPSettings::constructorCommon(GPU_API api)
{
    useGPU = true;
    cpuContext = FetchCPUContext(true);
    switch (api) {
    case eGPU_API_CUDA:
        gpuContexts = FetchCUDAContexts(true);
        break;
    case eGPU_API_OpenCL:
        gpuContexts = FetchOpenCLContexts(true);
        break;
    case eGPU_API_CUDAThenOpenCL:
        gpuContexts = FetchCUDAContexts(true);
        // OpenCL is asked only when CUDA gave nothing, so the list never mixes the two APIs and
        // one card cannot appear in it twice under different APIs.
        if (gpuContexts.empty()) gpuContexts = FetchOpenCLContexts(true);
        break;
    default:
        // Any other API value leaves no GPU at all: the name reads "Not available" and
        // getContextsToUse returns the CPU context.
        gpuContexts.clear();
        break;
    }
    gpuContext = gpuContexts.empty() ? ContextPtr() : gpuContexts.front();
    glContext.reset();
    multiGPU = gpuContexts.size() >= 2;
}

// Accepts every context as written. Both the name shown to the user and the list used for
// rendering pass through it, so narrowing it changes both together; the CPU fallback is not put to
// this test.
bool KRPSettings::canUseContext(ContextPtr const&) const { return true; }

// The count is the size of the whole list while the name is that of the first context's first
// device: three contexts give "3x " and then the first name, a single one gives the bare name.
std::string KRPSettings::getGPUName() const
{
    if (!gpuContext || !canUseContext(gpuContext)) return "Not available";
    std::string name;
    if (gpuContexts.size() >= 2) name = std::to_string(gpuContexts.size()) + "x ";
    return name + gpuContext->device(0).info().name();
}

// Declares the GPU knobs on f and returns a closure wrapped around it, through which the caller
// declares its further knobs. SetFlags and Tooltip receive only the closure, so each call must
// directly follow the makeKnob it belongs to.
Qv::Image::FlaggingKnob_Closure KRPSettings::addKRPKnobs(Qv::Image::Knob_Closure& f, bool addTrailingText,
                                                         unsigned long long flags)
{
    using namespace Qv::Image;
    f.makeKnob(TextKnobKind, NoStore, nullptr, nullptr, "Local GPU:", "");
    SetFlags(f, flags);
    // Kept in a named string so that the pointer from c_str stays valid while the knob is made.
    std::string const gpuName = getGPUName();
    f.makeKnob(TextKnobKind, NoStore, nullptr, "gpuName", "", gpuName.c_str());
    SetFlags(f, flags);
    Tooltip(f, kGPUNameTooltip);
    f.makeKnob(TextKnobKind, NoStore, nullptr, nullptr, " ", "");
    // Bound to the member itself: the true set in constructorCommon is the knob's default, and the
    // host stores the user's choice back into useGPU.
    f.makeKnob(BoolKnobKind, BoolStore, &useGPU, kKRPSettingsGPUKnobName, "Use GPU if available");
    SetFlags(f, flags);
    Tooltip(f, kUseGPUTooltip);
    // Has no storage behind it; only the knob name stays declared.
    f.makeKnob(ObsoleteKnobKind, NoStore, nullptr, "enableMultiGPU");

    FlaggingKnob_Closure result(f, 0);
    if (addTrailingText) {
        result.makeKnob(TextKnobKind, NoStore, nullptr, nullptr, nullptr, nullptr);
        SetFlags(result, flags);
    }
    return result;
}

// Bytes of device memory one render may plan with: half of the host's own limit on a CPU device, a
// quarter of the card's memory on a GPU. A card with 8 GiB gives 2 GiB.
std::uint64_t KRPSettings::GetMemoryLimit(KRP::Compute::Device const& device)
{
    if (device.info().type().device == Zelkor::Device::eCPU)
        return static_cast<std::uint64_t>(Qv::Image::Memory::_max_usage) / 2;
    return device.info().memorySize() / 4;
}

void KRPSettings::setGLContext() { glContext = FetchOpenGLContext(true); }

// The result always has at least one entry, so callers may take the first without a size check.
// More than one entry is possible only when multiGPU is set.
std::vector<ContextPtr> KRPSettings::getContextsToUse() const
{
    std::vector<ContextPtr> candidates;
    if (!multiGPU) {
        if (useGPU && gpuContext) candidates.push_back(gpuContext);
    } else if (useGPU && gpuContext && !gpuContexts.empty()) {
        // Work is spread only over contexts whose device text equals that of the first one. With
        // models A, B, A the list becomes the two A contexts; the first always matches itself.
        // Empty entries are skipped before they are dereferenced.
        std::string const model = DeviceModelText(*gpuContext);
        for (ContextPtr const& context : gpuContexts)
            if (context && DeviceModelText(*context) == model) candidates.push_back(context);
    }
    std::vector<ContextPtr> accepted;
    for (ContextPtr const& context : candidates)
        if (canUseContext(context)) accepted.push_back(context);
    // Reached when the switch is off, when there is no GPU, or when canUseContext turned every
    // candidate down.
    if (accepted.empty()) accepted.push_back(cpuContext);
    return accepted;
}

} // namespace Zelkor::KRPSupport
