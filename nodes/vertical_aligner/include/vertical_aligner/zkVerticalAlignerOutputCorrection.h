#pragma once

// The zoom and parallax offset of B_VerticalAligner as two matrices, one per view of the pair, applied
// to output positions of the global correction (the steps the sampler's forward mapping takes after the
// global correction). The analysis pass composes them with the global correction.

#include "binoq/zkBinoqAlignTypes.h"
#include "binoq/zkMatrixTypes.h"

#include <Qv/Image/Box.h>

namespace Zelkor::Binoq {

// left and right: the identity, then with scaleToFit the zoom by `scale` about the centre of `format`
// (the format of the source in the rendered view), then with fixParallax the offset: Both Views moves the
// left view by -offset / 2 and the right by +offset / 2, Left to Right the left view by -offset, Right to
// Left the right view by +offset.
void getOutputCorrection(Matrix33d& left, Matrix33d& right, const Qv::Image::Box& format, bool scaleToFit,
                         float scale, bool fixParallax, float offset, BinoqAlignEnum alignWhat);

} // namespace Zelkor::Binoq
