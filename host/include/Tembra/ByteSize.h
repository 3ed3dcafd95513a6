#pragma once

#include <cstdint>
#include <string_view>

namespace Tembra {

// Parses a size in bytes: a whole number, optionally followed by K, M, G or T (powers of 1024; "512M",
// "4G"). Throws HostError quoting the text when it is not such a size or does not fit 64 bits.
std::uint64_t ParseByteSize(std::string_view text);

}  // namespace Tembra
