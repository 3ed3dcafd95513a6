#pragma once

// The compute contexts a GPU node may render on, the artist's GPU switch and the GPU knobs.
//
// A node's settings are filled once, when the node is made, and hold their contexts for the node's life: a
// GPU added or removed while the host runs is not seen by an existing node. At render time a node takes
// gpuContext when useGPU is on and gpuContext is not null, else cpuContext; inputs are always fetched on
// cpuContext.

#include "KRP/CodeGen/Flags.h"
#include "KRP/Compute/Context.h"
#include "KRP/Compute/Device.h"

#include "Qv/Image/KnobClosure.h"

#include <boost/intrusive_ptr.hpp>

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

namespace Zelkor::KRPSupport {

using ContextPtr = boost::intrusive_ptr<KRP::Compute::Context>;

// The programming interface whose GPU contexts a node takes.
enum GPU_API : std::int32_t {
    eGPU_API_CUDA = 0,             // the CUDA contexts
    eGPU_API_OpenCL = 1,           // the OpenCL contexts
    eGPU_API_CUDAThenOpenCL = 2,   // the CUDA contexts; when there is none, the OpenCL contexts
};

// Name of the knob bound to useGPU.
extern char const* const kKRPSettingsGPUKnobName; // "useGPUIfAvailable"

// The framework's context queries. The bool is ignored (every caller passes true).
ContextPtr FetchCPUContext(bool);
ContextPtr FetchOpenCLContext(bool);
ContextPtr FetchCUDAContext(bool);
ContextPtr FetchOpenGLContext(bool);
std::vector<ContextPtr> FetchCUDAContexts(bool);
std::vector<ContextPtr> FetchOpenCLContexts(bool);

// Parses the text of ZK_KRP_FORCE_OPENCL as a base-10 integer: leading blanks and a sign accepted, parsing
// stops at the first other character, no digits give 0, a value outside the 32-bit range is clamped to it.
std::int32_t ParseForceOpenCLValue(char const* text) noexcept;

// Reads ZK_KRP_FORCE_OPENCL from the environment: 0 when it is absent (nothing written); otherwise the
// parsed value, after writing the line "ZK_KRP_FORCE_OPENCL: <value>" to err (ended and flushed).
std::int32_t ReadForceOpenCLValue(std::ostream& err);

// The force-OpenCL value of this plug-in: ReadForceOpenCLValue(std::cerr) on the first call, the stored
// value afterwards (thread-safe). Non-zero restricts the GPU contexts to OpenCL.
std::int32_t ForceOpenCLValue();

class KRPSettings {
public:
    // Reads the force-OpenCL value (once per plug-in) and takes the OpenCL contexts when it is non-zero, else
    // the CUDA contexts, or the OpenCL ones when there is no CUDA context.
    KRPSettings();
    explicit KRPSettings(GPU_API api);
    virtual ~KRPSettings();
    KRPSettings(KRPSettings const&) = delete;
    KRPSettings& operator=(KRPSettings const&) = delete;

    // Fills the fields for api (a value outside the enumeration gives no GPU context).
    void constructorCommon(GPU_API api);

    // Whether a context may be used; the base accepts every context.
    virtual bool canUseContext(ContextPtr const& context) const;

    // The text of the "gpuName" knob: "Not available" without a usable GPU context, else the first device's
    // name, preceded by the count and "x " ("3x ") when there are two or more GPU contexts.
    std::string getGPUName() const;

    // Declares the GPU knobs: the "Local GPU:" label row, "gpuName" with the GPU name, a spacer row,
    // "useGPUIfAvailable" ("Use GPU if available") bound to useGPU, and the obsolete "enableMultiGPU";
    // flags are set on the visible knobs. With addTrailingText, one more empty text row. Returns the
    // closure the trailing row was declared through (it adds no flags).
    Qv::Image::FlaggingKnob_Closure addKRPKnobs(Qv::Image::Knob_Closure& f, bool addTrailingText,
                                                unsigned long long flags);

    // The kernel code-generation flags every algorithm object of a node receives: 19.
    KRP::CodeGen::Flags getCodeGenFlags() const { return 19; }

    // Bytes a cache on device may hold: for a CPU device half the host's maximum memory usage, otherwise a
    // quarter of the device's memory size (unsigned divisions).
    static std::uint64_t GetMemoryLimit(KRP::Compute::Device const& device);

    // glContext = the current OpenGL context.
    void setGLContext();

    // The contexts a render would use: the GPU contexts on the same kind of device as gpuContext (all of
    // gpuContexts with two or more GPUs, gpuContext alone otherwise) when useGPU is on and there is a GPU,
    // filtered by canUseContext; cpuContext alone when that leaves nothing.
    std::vector<ContextPtr> getContextsToUse() const;

    ContextPtr gpuContext;
    std::vector<ContextPtr> gpuContexts;
    ContextPtr cpuContext;
    ContextPtr glContext;
    bool useGPU = true;   // bound to "useGPUIfAvailable"
    bool multiGPU = false; // two or more GPU contexts
};

} // namespace Zelkor::KRPSupport
