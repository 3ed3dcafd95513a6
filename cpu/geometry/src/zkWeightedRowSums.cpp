/*
 * Adds up several float rows, each scaled by its weight, in blocks of 32 elements and then singly,
 * taking the rows in the same order in both loops.
 */
#include "geometry/zkWeightedRowSums.h"

#include <base/zkVectorClones.h>

namespace Zelkor::Geomkit::GeomkitUtilitiesImpl {

namespace {

// Eight floats read and written at any float alignment.
typedef float Lanes __attribute__((vector_size(32), aligned(4)));

} // namespace

ZK_VECTOR_CLONES void weightedRowSum(float* sum, const float* const* sources, const float* weights, int taps, int count)
{
    int i = 0;
    for (; i + 32 <= count; i += 32) {
        const Lanes* first = reinterpret_cast<const Lanes*>(sources[0] + i);
        const float w0 = weights[0];
        // Row 0 is read unconditionally, so taps must be at least 1. Adding 0.0f turns a product
        // of -0 into +0.
        Lanes a = 0.0f + w0 * first[0], b = 0.0f + w0 * first[1], c = 0.0f + w0 * first[2], d = 0.0f + w0 * first[3];
        for (int t = 1; t < taps; ++t) {
            const Lanes* s = reinterpret_cast<const Lanes*>(sources[t] + i);
            const float w = weights[t];
            a += w * s[0];
            b += w * s[1];
            c += w * s[2];
            d += w * s[3];
        }
        Lanes* out = reinterpret_cast<Lanes*>(sum + i);
        out[0] = a;
        out[1] = b;
        out[2] = c;
        out[3] = d;
    }
    // The remainder: with count = 70 the blocks cover 0 to 63 and this loop 64 to 69.
    for (; i < count; ++i) {
        float v = 0.0f + weights[0] * sources[0][i];
        for (int t = 1; t < taps; ++t)
            v += weights[t] * sources[t][i];
        sum[i] = v;
    }
}

} // namespace Zelkor::Geomkit::GeomkitUtilitiesImpl
