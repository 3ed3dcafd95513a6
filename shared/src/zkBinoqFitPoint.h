#pragma once

// A feature match as the alignment fits of one view see it. Local to libbinoq.
//
// The view being fitted gives its own point (px, py); the other view gives its y, oy. The target y is
// ty = py + a (oy - py), with the correction factor a = 0.5 when both views are corrected (each moves
// half way) and 1 when only this view is. A user-made match weighs 250, any other 1.

#include "binoq/zkBinoqDataProvider.h"

namespace Zelkor::Binoq {

inline constexpr double kUserMatchWeight = 250.0;

struct FitPoint {
  double px;
  double py;
  double ty;
  double weight;
};

inline double CorrectionFactor(bool bothViews)
{
  return bothViews ? 0.5 : 1.0;
}

inline FitPoint MakeFitPoint(const MatchedFeaturePair& match, bool fitLeft, double correctionFactor)
{
  FitPoint point;
  point.px = fitLeft ? match.leftX : match.rightX;
  point.py = fitLeft ? match.leftY : match.rightY;
  const double oy = fitLeft ? match.rightY : match.leftY;
  point.ty = point.py + correctionFactor * (oy - point.py);
  point.weight = match.userMade ? kUserMatchWeight : 1.0;
  return point;
}

} // namespace Zelkor::Binoq
