#pragma once

#include <cstdint>

namespace KRP::CodeGen {

// Code-generation flags of a kernel variant. They are part of the variant key under which precompiled code is
// registered (written in decimal) and carry no other meaning in this framework: a kernel built with flags 19
// runs exactly like one built with flags 1. The GPU nodes pass 19 (1 | 2 | 16) for their filter kernels.
using Flags = std::uint32_t;

} // namespace KRP::CodeGen
