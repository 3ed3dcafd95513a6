#pragma once

// Where a position of a view lands after the view's vertical-alignment correction, in the overlay's
// single-precision positions (the mapping itself is computed in double precision).

#include <binoq/zkBinoqAlignmentMapping.h>
#include <imaging/zkVector.h>

namespace Zelkor::Binoq {

inline void MapThroughAlignment(const BinoqAlignmentSampler& sampler, GvVec2& position)
{
    double x = position.x;
    double y = position.y;
    ForwardGlobalCorrection(sampler, x, y);
    position = GvVec2(float(x), float(y));
}

} // namespace Zelkor::Binoq
