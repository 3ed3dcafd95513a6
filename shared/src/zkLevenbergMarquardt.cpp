#include "binoq/zkLevenbergMarquardt.h"

#include <algorithm>
#include <cmath>
#include <iostream>

#include <unsupported/Eigen/NonLinearOptimization>
#include <unsupported/Eigen/NumericalDiff>

namespace Zelkor::Numerics {

LeastSquaresFunction::LeastSquaresFunction(int numberOfUnknowns, int numberOfResiduals)
  : _numberOfUnknowns(std::max(0, numberOfUnknowns)), _numberOfResiduals(std::max(0, numberOfResiduals))
{
}

LeastSquaresFunction::~LeastSquaresFunction() = default;

namespace {

constexpr int kEvaluationsPerUnknown = 400;

// The functor shape that Eigen's NumericalDiff and LevenbergMarquardt expect, over a LeastSquaresFunction.
struct EigenFunctor {
  using Scalar = double;
  using InputType = Eigen::VectorXd;
  using ValueType = Eigen::VectorXd;
  using JacobianType = Eigen::MatrixXd;
  enum { InputsAtCompileTime = Eigen::Dynamic, ValuesAtCompileTime = Eigen::Dynamic };

  explicit EigenFunctor(LeastSquaresFunction* function) : function(function) {}

  int operator()(const Eigen::VectorXd& x, Eigen::VectorXd& residuals) const
  {
    parameters = x;
    residualValues.resize(function->getNumberOfResiduals());
    function->f(parameters, residualValues);
    residuals = residualValues;
    return 0;
  }
  int inputs() const { return function->getNumberOfUnknowns(); }
  int values() const { return function->getNumberOfResiduals(); }

  LeastSquaresFunction* function;
  mutable VectorXd parameters;
  mutable VectorXd residualValues;
};

double SumOfSquares(LeastSquaresFunction& function, const VectorXd& x)
{
  VectorXd residuals(function.getNumberOfResiduals());
  function.f(x, residuals);
  return residuals.squaredNorm();
}

} // namespace

LevenbergMarquardt::LevenbergMarquardt(LeastSquaresFunction& function, const LevenbergMarquardtSettings& settings)
  : _function(function), _settings(settings)
{
}

bool LevenbergMarquardt::minimize(VectorXd& x)
{
  _startError = _endError = 0.0;
  _numberOfEvaluations = 0;
  const int unknowns = _function.getNumberOfUnknowns();
  const int residuals = _function.getNumberOfResiduals();
  if (unknowns == 0 || residuals < unknowns || x.size() != unknowns) {
    std::cerr << "Levenberg-Marquardt: " << unknowns << " unknowns but " << residuals
              << " residuals for " << x.size() << " start values; the problem is not minimised." << std::endl;
    return false;
  }

  const VectorXd start = x;
  _startError = SumOfSquares(_function, start);

  Eigen::NumericalDiff<EigenFunctor, Eigen::Forward> differentiated(EigenFunctor(&_function), _settings.epsfcn);
  Eigen::LevenbergMarquardt<Eigen::NumericalDiff<EigenFunctor, Eigen::Forward>> minimiser(differentiated);
  minimiser.parameters.xtol = _settings.xtol;
  minimiser.parameters.ftol = _settings.ftol;
  minimiser.parameters.gtol = _settings.gtol;
  minimiser.parameters.maxfev = _settings.maxfev > 0 ? _settings.maxfev : kEvaluationsPerUnknown * unknowns;
  minimiser.parameters.epsfcn = _settings.epsfcn;

  Eigen::VectorXd solution = start;
  const Eigen::LevenbergMarquardtSpace::Status status = minimiser.minimize(solution);
  _numberOfEvaluations = static_cast<int>(minimiser.nfev);

  if (!solution.allFinite()) {
    x = start;
    _endError = _startError;
    return false;
  }
  x = solution;
  _endError = SumOfSquares(_function, x);
  // A Jacobian that is not finite stops the search without a real convergence test.
  if (!std::isfinite(_endError) || !minimiser.fjac.allFinite()) {
    return false;
  }
  using Eigen::LevenbergMarquardtSpace::Status;
  return status == Status::RelativeReductionTooSmall || status == Status::RelativeErrorTooSmall ||
         status == Status::RelativeErrorAndReductionTooSmall || status == Status::CosinusTooSmall;
}

} // namespace Zelkor::Numerics
