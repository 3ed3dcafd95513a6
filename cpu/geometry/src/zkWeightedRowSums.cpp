#include "geometry/zkWeightedRowSums.h"

#include <base/zkVectorClones.h>

namespace Zelkor::Geomkit::GeomkitUtilitiesImpl {

ZK_VECTOR_CLONES void startWeightedSamples(float* __restrict sum, const float* __restrict samples, float weight, int count)
{
    for (int i = 0; i < count; ++i)
        sum[i] = 0.0f + weight * samples[i];
}

ZK_VECTOR_CLONES void addWeightedSamples(float* __restrict sum, const float* __restrict samples, float weight, int count)
{
    for (int i = 0; i < count; ++i)
        sum[i] += weight * samples[i];
}

} // namespace Zelkor::Geomkit::GeomkitUtilitiesImpl
