/*
 * Sums squared differences of two byte vectors in 32-bit integers, each adding at most 65025, so
 * lengths to 33025 cannot overflow.
 */
#include "features/zkByteDistance.h"

#include <base/zkVectorClones.h>

namespace Zelkor {

ZK_VECTOR_CLONES std::int32_t byteSquaredDistance(const std::uint8_t* a, const std::uint8_t* b, int length)
{
    std::int32_t sum = 0;
    for (int j = 0; j < length; ++j) {
        const std::int32_t diff = std::int32_t(a[j]) - std::int32_t(b[j]);
        sum += diff * diff;
    }
    return sum;
}

} // namespace Zelkor
