#pragma once

#include "KRP/CodeGen/Flags.h"
#include "KRP/Compute/ProgramSource.h"
#include "KRP/JIT/KernelDefinition.h"
#include "KRP/KRPApi.h"
#include "KRP/Pixel/Pixel.h"

#include <cstdint>
#include <string>
#include <vector>

// The registry of precompiled kernel variants.
//
// A variant key joins with underscores: the program's source hash; the device kind (Zelkor::Device::DeviceEnum:
// 2 CPU, 4 GPU); the interface (Zelkor::Device::APIEnum: 2 host, 4 OpenCL, 8 CUDA); the code-generation flags
// in decimal; one format per bound image, its channel count followed by "f" (float) or "ui" (unsigned int).
// Example: "<64 hex digits>_2_2_1_4f_4f" is the host-CPU variant, flags 1, of a kernel binding two
// four-channel float images.
namespace KRP::JIT {

// Registers definition under variantKey. Called by the static initialisers of the plug-ins, once per variant.
// A key registered before keeps its first definition (every plug-in carrying the same kernels registers the
// same keys), so a launch from one plug-in may run the band function of another. That is safe because plug-in
// code is never unmapped: the host loads every plug-in with RTLD_NODELETE, so the functions a definition points
// to stay valid for the life of the process even after a plug-in's handle is closed. A module loaded by other
// means must be loaded the same way (or never closed). Registrations are never withdrawn.
// Throws std::invalid_argument for a malformed or non-canonical key (a key must read back exactly as
// VariantKey writes it: no leading zeros, no empty or trailing fields), a definition without a band function,
// a bad parameter declaration or an iteration image outside the key's images.
KRP_API void AddPrecompiledKernel(std::string const& variantKey, KernelDefinition const& definition);

// Whether a variant is registered under exactly this key.
KRP_API bool HasPrecompiledKernel(std::string const& variantKey);

// "4f", "1ui": the format part of a key for one image. Throws std::invalid_argument for another sample type.
KRP_API std::string FormatCode(Pixel::Info const& format);

// The key of a variant, as described above.
KRP_API std::string VariantKey(Compute::ProgramSource const& source, std::uint32_t deviceKind, std::uint32_t api,
                               CodeGen::Flags flags, std::vector<Pixel::Info> const& formats);

// Registers definition for the standard targets of a shipped kernel: the host CPU with flags 1 and 19, and
// OpenCL and CUDA GPUs with flags 1, each for every combination of image formats in formatSets.
KRP_API void AddPrecompiledKernelVariants(Compute::ProgramSource const& source, KernelDefinition const& definition,
                                          std::vector<std::vector<Pixel::Info>> const& formatSets);

// Variant matching. Strict: Kernel::Make accepts only an exactly registered key. Lenient (the default): when
// the exact key is missing, Make takes the best registered variant of the same program with the same number
// of images and the same sample type per image, preferring the same device kind and interface, then the same
// flags, then the same channel counts (ties: the smallest key). The environment variable
// KRP_STRICT_KERNEL_VARIANTS=1 starts the process in strict mode.
KRP_API void SetStrictVariantMatching(bool strict) noexcept;
KRP_API bool StrictVariantMatching() noexcept;

} // namespace KRP::JIT
