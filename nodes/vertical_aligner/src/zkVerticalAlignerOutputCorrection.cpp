/*
 * Builds one 3x3 matrix per view: an optional zoom about the format centre, then an optional
 * horizontal shift split by alignWhat.
 */
#include "vertical_aligner/zkVerticalAlignerOutputCorrection.h"

namespace Zelkor::Binoq {

void getOutputCorrection(Matrix33d& left, Matrix33d& right, const Qv::Image::Box& format, bool scaleToFit,
                         float scale, bool fixParallax, float offset, BinoqAlignEnum alignWhat)
{
  left.setIdentity();
  if (scaleToFit) {
    const double s = scale;
    const double cx = float(format.x() + format.r()) * 0.5f;
    const double cy = float(format.y() + format.t()) * 0.5f;
    left << s, 0.0, cx * (1.0 - s), 0.0, s, cy * (1.0 - s), 0.0, 0.0, 1.0;
  }
  right = left;
  if (fixParallax) {
    const double o = offset;
    switch (alignWhat) {
    // The shift is added after the zoom and so is not scaled; an offset of 10 gives left -5 and
    // right +5 here.
    case kBinoqAlignBoth:
      left(0, 2) -= 0.5 * o;
      right(0, 2) += 0.5 * o;
      break;
    case kBinoqAlignLeft:
      left(0, 2) -= o;
      break;
    case kBinoqAlignRight:
      right(0, 2) += o;
      break;
    }
  }
}

} // namespace Zelkor::Binoq
