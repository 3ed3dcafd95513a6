/*
 * Marks the pixels of one row that are strictly greater than all eight neighbours, so a plateau of
 * equal values gets no mark.
 */
#include "features/zkStrictMaxima.h"

#include <base/zkVectorClones.h>

namespace Zelkor::Geomkit {

// All three rows must be readable from index -1 through count.
ZK_VECTOR_CLONES void markStrictMaxima(const float* above, const float* row, const float* below, int count,
                                       std::uint8_t* marks)
{
    for (int i = 0; i < count; ++i) {
        const float v = row[i];
        marks[i] = std::uint8_t((v > above[i - 1]) & (v > above[i]) & (v > above[i + 1]) & (v > row[i - 1]) &
                                (v > row[i + 1]) & (v > below[i - 1]) & (v > below[i]) & (v > below[i + 1]));
    }
}

} // namespace Zelkor::Geomkit
