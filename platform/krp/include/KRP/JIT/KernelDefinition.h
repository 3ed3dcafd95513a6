#pragma once

#include "KRP/CodeGen/MarshalledParam.h"
#include "KRP/Kernel/Launch.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace KRP::JIT {

// One parameter a kernel declares: its fixed identifier (what host code passes in ParamName::id), a name for
// diagnostics, element kind and count, and whether the caller sets it (input) or the kernel writes it (output).
struct ParamDecl {
    std::uint64_t id = 0;
    std::string name;
    CodeGen::ParamKind kind = CodeGen::kParamFloat;
    int count = 1;
    CodeGen::ParamStore store = CodeGen::kInputStore;
};

// Everything the framework needs to run a precompiled kernel: registered under one or more variant keys with
// AddPrecompiledKernel. Kernel functions run on the CPU for every device; a kernel must work for every
// channel count its bound images may have (see KERNELS.md on variant matching).
struct KernelDefinition {
    std::string name;                 // "krpCopyKernel"
    std::vector<ParamDecl> params;    // Launch::param(i) reads params[i]
    // The bound image that fixes the whole-image region and to which regions are clipped: an index into the
    // bound images, negative counting from the end (-1 = the last bound image, the usual destination).
    int iterationImage = -1;
    KRP::Kernel::BandFunction band = nullptr;
    // Reductions only: bytes of each band's partial block (0 = none), its initialiser and the finish step.
    std::size_t partialBytes = 0;
    KRP::Kernel::PartialInitFunction initPartial = nullptr;
    KRP::Kernel::FinishFunction finish = nullptr;
};

} // namespace KRP::JIT
