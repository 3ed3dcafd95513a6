#pragma once

// The least-squares function of the alignment calculator's rotation step.
//
// Unknowns, in order: the rotation centre gx, gy, the angle (radians), then the scale when it is a
// parameter, then the shift when it is a parameter. One residual per match: with the own point (x, y)
// (scaled about (cx, cy) when the scale is a parameter, shifted in y when the shift is one), the predicted
// y = cos(angle) y - sin(angle) x + sin(angle) gx + (1 - cos(angle)) gy, and the residual is
// weight (ty - predicted y), with ty the target y and weight 250 for a user-made match, else 1 (so a
// user-made match counts 250 squared times in the sum of squares).

#include "binoq/zkBinoqDataProvider.h"
#include "binoq/zkLevenbergMarquardt.h"

#include <vector>

namespace Zelkor::Binoq {

class ScaleShiftRotateCostFunction : public Numerics::LeastSquaresFunction {
public:
  // matches must outlive the function. correctionFactor is a: 0.5 when both views are corrected, else 1.
  ScaleShiftRotateCostFunction(const std::vector<MatchedFeaturePair>* matches, bool fitLeft, bool scaleIsParameter,
                               bool shiftIsParameter, double cx, double cy, double correctionFactor);

  void f(const VectorXd& x, VectorXd& residuals) override;

private:
  const std::vector<MatchedFeaturePair>* _matches;
  bool _fitLeft;
  bool _scaleIsParameter;
  bool _shiftIsParameter;
  double _cx;
  double _cy;
  double _correctionFactor;
};

} // namespace Zelkor::Binoq
