#pragma once

#include "KRP/KRPApi.h"

#include <string>
#include <string_view>

namespace KRP::Compute {

// The identity of one kernel program: its source hash, a text of 64 hexadecimal digits, and optionally its
// source text (precompiled kernels carry none). Kernel variants are registered and found under this hash.
// One static object per kernel, named after the kernel with the ending _rpp (KRP::Kernels::krpCopyKernel_rpp).
class KRP_API ProgramSource {
public:
    // Throws std::invalid_argument when sourceHash is not 64 hexadecimal digits.
    explicit ProgramSource(std::string_view sourceHash, std::string_view sourceText = {});

    // A 64-hex-digit hash of a kernel name, for kernels that have no source text to hash. Deterministic: the
    // same name gives the same hash in every build and process.
    static std::string HashOfName(std::string_view kernelName);

    std::string const& hash() const noexcept { return _hash; }
    std::string const& text() const noexcept { return _text; }

private:
    std::string _hash;
    std::string _text;
};

} // namespace KRP::Compute
