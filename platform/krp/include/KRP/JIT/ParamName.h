#pragma once

#include <cstdint>
#include <string>

namespace KRP::JIT {

// How a caller names a kernel parameter: by its fixed 64-bit identifier, or, when the identifier is 0, by the
// kernel's text name. The image operations always pass an empty text and the identifier.
struct ParamName {
    std::string text;
    std::uint64_t id = 0;
};

} // namespace KRP::JIT
