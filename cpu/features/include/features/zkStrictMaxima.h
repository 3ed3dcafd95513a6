#pragma once

#include <cstdint>

namespace Zelkor::Geomkit {

// Marks the strict maxima of a map row among their eight neighbours: marks[i] is 1 when row[i] is above
// row[i - 1], row[i + 1] and above[i - 1 .. i + 1], below[i - 1 .. i + 1] (never when one of them is
// NaN), else 0. The three rows are read from index -1 to count. Vectorised where the processor allows.
void markStrictMaxima(const float* above, const float* row, const float* below, int count, std::uint8_t* marks);

} // namespace Zelkor::Geomkit
