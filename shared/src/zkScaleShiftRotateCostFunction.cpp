/*
 * Supplies a least-squares minimiser with one weighted vertical residual per match, for a model
 * that scales a point, shifts it and then rotates it. The unknowns are packed as rotation centre x
 * and y, angle, then scale and shift where these are fitted.
 */
#include "binoq/zkScaleShiftRotateCostFunction.h"

#include "zkBinoqFitPoint.h"

#include <cmath>

namespace Zelkor::Binoq {

namespace {

int NumberOfUnknowns(bool scaleIsParameter, bool shiftIsParameter)
{
  return 3 + (scaleIsParameter ? 1 : 0) + (shiftIsParameter ? 1 : 0);
}

} // namespace

// Null matches count as zero residuals, so f does not dereference the pointer.
ScaleShiftRotateCostFunction::ScaleShiftRotateCostFunction(const std::vector<MatchedFeaturePair>* matches,
                                                           bool fitLeft, bool scaleIsParameter,
                                                           bool shiftIsParameter, double cx, double cy,
                                                           double correctionFactor)
  : Numerics::LeastSquaresFunction(NumberOfUnknowns(scaleIsParameter, shiftIsParameter),
                                   matches ? static_cast<int>(matches->size()) : 0),
    _matches(matches), _fitLeft(fitLeft), _scaleIsParameter(scaleIsParameter), _shiftIsParameter(shiftIsParameter),
    _cx(cx), _cy(cy), _correctionFactor(correctionFactor)
{
}

void ScaleShiftRotateCostFunction::f(const VectorXd& x, VectorXd& residuals)
{
  const double gx = x[0];
  const double gy = x[1];
  const double angle = x[2];
  int next = 3;
  // The order matters: with both fitted, scale is x[3] and shift x[4]; with shift alone, shift is
  // x[3].
  const double scale = _scaleIsParameter ? x[next++] : 1.0;
  const double shift = _shiftIsParameter ? x[next++] : 0.0;
  const double c = std::cos(angle);
  const double n = std::sin(angle);

  for (int i = 0; i < getNumberOfResiduals(); ++i) {
    const FitPoint point = MakeFitPoint((*_matches)[i], _fitLeft, _correctionFactor);
    double px = point.px;
    double py = point.py;
    if (_scaleIsParameter) {
      px = (px - _cx) * scale + _cx;
      py = (py - _cy) * scale + _cy;
    }
    if (_shiftIsParameter) {
      py += shift;
    }
    // This is the y of a rotation about (gx, gy), expanded from gy + c * (py - gy) - n * (px -
    // gx).
    const double predicted = c * py - n * px + n * gx + (1.0 - c) * gy;
    residuals[i] = point.weight * (point.ty - predicted);
  }
}

} // namespace Zelkor::Binoq
