#pragma once

// A 64-bit hash of everything a cached result depends on (the host's node hash value), compared by value.

#include <cstdint>

namespace Zelkor::Base {

struct Hash {
    std::uint64_t value = 0;
    friend bool operator==(Hash, Hash) = default;
};

} // namespace Zelkor::Base
