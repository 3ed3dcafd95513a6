#pragma once

#include <cstdint>

namespace Zelkor {

// The squared Euclidean distance of two byte vectors of the given length, exact in integers (a length
// of up to 33000 cannot overflow).
std::int32_t byteSquaredDistance(const std::uint8_t* a, const std::uint8_t* b, int length);

} // namespace Zelkor
