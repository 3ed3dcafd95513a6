#pragma once

// Levenberg-Marquardt minimisation of a sum of squared residuals with a forward-difference Jacobian.
//
// The search is the trust-region method of MINPACK's lmdif: each iteration factorises the Jacobian by
// Householder QR with column pivoting and finds the damping of the step by the Newton iteration on the
// step length (Givens rotations of the scaled identity into R). The forward differences start from the
// residuals already known at the current parameters, so a Jacobian costs one evaluation per unknown.
// Every matrix and vector of the search is allocated once per minimiser (again only when the problem's
// size changes), so a minimiser kept for several fits of one size allocates nothing after the first.
//
// The minimiser keeps the behaviour that the toolset's fits rely on:
// - a problem with fewer residuals than unknowns is refused: one warning line goes to standard error,
//   the parameter vector keeps its start values and minimize() returns false;
// - the default tolerances are xtol 1e-8, ftol 1e-10, gtol 1e-5, at most 400 function evaluations per
//   unknown (the differences of the Jacobian included), and a finite-difference step derived from
//   epsfcn 1e-11 (step sqrt(epsfcn) times |x|, or sqrt(epsfcn) for a zero parameter);
// - a minimisation that produces a non-finite parameter vector is rejected: the start values are restored
//   and minimize() returns false; one that ends on a non-finite sum of squares or Jacobian keeps its
//   parameters but returns false.

#include "binoq/zkMatrixTypes.h"

#include <memory>

namespace Zelkor::Numerics {

// A least-squares problem: the unknowns x that minimise |f(x)|^2 are wanted.
class LeastSquaresFunction {
public:
  // Both counts are fixed for the life of the function; negative counts are taken as 0.
  LeastSquaresFunction(int numberOfUnknowns, int numberOfResiduals);
  virtual ~LeastSquaresFunction();

  int getNumberOfUnknowns() const { return _numberOfUnknowns; }
  int getNumberOfResiduals() const { return _numberOfResiduals; }

  // Writes the residuals at x. x has getNumberOfUnknowns() entries; residuals is already sized to
  // getNumberOfResiduals().
  virtual void f(const VectorXd& x, VectorXd& residuals) = 0;

private:
  int _numberOfUnknowns;
  int _numberOfResiduals;
};

struct LevenbergMarquardtSettings {
  double xtol = 1e-8;     // relative change of the parameters at which the search stops
  double ftol = 1e-10;    // relative reduction of the sum of squares at which the search stops
  double gtol = 1e-5;     // cosine between residuals and Jacobian columns at which the search stops
  int maxfev = 0;         // maximum number of function evaluations; 0 or less: 400 per unknown
  double epsfcn = 1e-11;  // relative error of the function values, which sets the difference step
};

class LevenbergMarquardt {
public:
  // The function must outlive the minimiser.
  explicit LevenbergMarquardt(LeastSquaresFunction& function,
                              const LevenbergMarquardtSettings& settings = LevenbergMarquardtSettings());
  ~LevenbergMarquardt();
  LevenbergMarquardt(const LevenbergMarquardt&) = delete;
  LevenbergMarquardt& operator=(const LevenbergMarquardt&) = delete;

  // Minimises from the start values in x and leaves the best parameters found in x. True when the search
  // converged by one of its tolerances. False when the problem was refused (too few residuals, a size of
  // x other than the number of unknowns, or a negative tolerance: x unchanged), when the evaluation limit
  // was reached, when the result was not finite (x then holds the start values again), or when the search
  // ended on a non-finite sum of squares or Jacobian.
  bool minimize(VectorXd& x);

  // Sum of squared residuals at the start and at the end of the last minimize() (0 when refused).
  double getStartError() const { return _startError; }
  double getEndError() const { return _endError; }
  int getNumberOfEvaluations() const { return _numberOfEvaluations; }

private:
  struct Workspace;

  LeastSquaresFunction& _function;
  LevenbergMarquardtSettings _settings;
  std::unique_ptr<Workspace> _workspace;
  double _startError = 0.0;
  double _endError = 0.0;
  int _numberOfEvaluations = 0;
};

} // namespace Zelkor::Numerics
