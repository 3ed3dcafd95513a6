#include "binoq/zkLevenbergMarquardt.h"

#include <Eigen/Jacobi>
#include <Eigen/QR>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>

namespace Zelkor::Numerics {

LeastSquaresFunction::LeastSquaresFunction(int numberOfUnknowns, int numberOfResiduals)
  : _numberOfUnknowns(std::max(0, numberOfUnknowns)), _numberOfResiduals(std::max(0, numberOfResiduals))
{
}

LeastSquaresFunction::~LeastSquaresFunction() = default;

namespace {

using Eigen::Index;

constexpr int kEvaluationsPerUnknown = 400;
// The first step bound is this factor times the scaled norm of the start values (or the factor itself
// for a zero start).
constexpr double kStepBoundFactor = 100.0;
// The damping search (Newton iteration on the step length) stops after this many solves.
constexpr int kDampingIterations = 10;
constexpr double kEpsilon = std::numeric_limits<double>::epsilon();

enum class Outcome { Running, Converged, Stopped };

} // namespace

// The state and storage of one minimisation. The vectors and matrices keep their storage from one
// minimisation to the next while the problem's size stays the same.
struct LevenbergMarquardt::Workspace {
  void resize(Index residuals, Index unknowns);

  // Forward differences at x, where `residuals` holds f(x); x is changed and restored one entry at a time.
  void differentiate(LeastSquaresFunction& function, VectorXd& x, double epsfcn);
  // One outer iteration: the Jacobian and its factorisation at x, then trial steps until one reduces the
  // sum of squares enough or a stopping rule holds.
  Outcome iterate(LeastSquaresFunction& function, VectorXd& x, const LevenbergMarquardtSettings& settings, int maxfev);
  // The step that minimises |J p + f| with |D p| within about 10 % of delta, and the damping parameter
  // that gives it, from the factorisation J P = Q R (left in `step`, negated by the caller).
  void dampedStep(double delta);
  // Solves (R; sqrt(par) D P) z = (Q^T f; 0) in the least-squares sense by Givens rotations of the damping
  // rows into `rotated`, a copy of R whose strict lower triangle receives the rotated factor; `step` gets
  // P z and `rotatedDiagonal` the rotated factor's diagonal.
  void solveDamped(const VectorXd& damping);

  // f at the current parameters, f at the trial parameters (also the differences' scratch), Q^T f and the
  // upper-triangular product of the predicted reduction: all m long.
  VectorXd residuals, trialResiduals, rotatedResiduals, predicted;
  Eigen::MatrixXd jacobian;
  Eigen::ColPivHouseholderQR<Eigen::MatrixXd> qr;
  Eigen::MatrixXd rotated;
  VectorXd parameters, trial, step, scale, columnNorms, qtf, scaledStep, work, rotatedDiagonal, rotatedQtf, permutedStep;

  int evaluations = 0;
  int iteration = 1;
  double residualNorm = 0.0;
  double parameterNorm = 0.0;
  double delta = 0.0;
  double par = 0.0;
  double boundFactor = 0.0;
};

void LevenbergMarquardt::Workspace::resize(Index m, Index n)
{
  for (VectorXd* v : {&residuals, &trialResiduals, &rotatedResiduals, &predicted})
    v->resize(m);
  for (VectorXd* v : {&parameters, &trial, &step, &scale, &columnNorms, &qtf, &scaledStep, &work, &rotatedDiagonal,
                      &rotatedQtf, &permutedStep})
    v->resize(n);
  jacobian.resize(m, n);
  rotated.resize(n, n);
}

void LevenbergMarquardt::Workspace::differentiate(LeastSquaresFunction& function, VectorXd& x, double epsfcn)
{
  const double eps = std::sqrt(std::max(epsfcn, kEpsilon));
  for (Index j = 0; j < x.size(); ++j) {
    const double value = x[j];
    double h = eps * std::abs(value);
    if (h == 0.0)
      h = eps;
    x[j] += h;
    function.f(x, trialResiduals);
    x[j] = value;
    jacobian.col(j) = (trialResiduals - residuals) / h;
  }
  evaluations += int(x.size());
}

LevenbergMarquardt::LevenbergMarquardt(LeastSquaresFunction& function, const LevenbergMarquardtSettings& settings)
  : _function(function), _settings(settings), _workspace(std::make_unique<Workspace>())
{
}

LevenbergMarquardt::~LevenbergMarquardt() = default;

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
  if (!(_settings.xtol >= 0.0 && _settings.ftol >= 0.0 && _settings.gtol >= 0.0))
    return false;

  // The search works on a copy: x changes only when the search ends with finite parameters (not when the
  // function throws).
  Workspace& w = *_workspace;
  w.resize(residuals, unknowns);
  w.parameters = x;
  w.evaluations = 1;
  w.iteration = 1;
  w.par = 0.0;
  w.boundFactor = 0.0;
  _function.f(w.parameters, w.residuals);
  _startError = w.residuals.squaredNorm();
  w.residualNorm = w.residuals.stableNorm();

  const int maxfev = _settings.maxfev > 0 ? _settings.maxfev : kEvaluationsPerUnknown * unknowns;
  Outcome outcome = Outcome::Running;
  while (outcome == Outcome::Running)
    outcome = w.iterate(_function, w.parameters, _settings, maxfev);
  _numberOfEvaluations = w.evaluations;

  if (!w.parameters.allFinite()) {
    _endError = _startError;
    return false;
  }
  x = w.parameters;
  // `residuals` always holds f at the parameters found.
  _endError = w.residuals.squaredNorm();
  // A Jacobian that is not finite stops the search without a real convergence test.
  if (!std::isfinite(_endError) || !w.qr.matrixQR().allFinite())
    return false;
  return outcome == Outcome::Converged;
}

Outcome LevenbergMarquardt::Workspace::iterate(LeastSquaresFunction& function, VectorXd& x,
                                               const LevenbergMarquardtSettings& settings, int maxfev)
{
  const Index n = x.size();
  differentiate(function, x, settings.epsfcn);
  columnNorms = jacobian.colwise().blueNorm().transpose();
  qr.compute(jacobian);
  const Eigen::MatrixXd& R = qr.matrixQR();
  const Eigen::VectorXi& permutation = qr.colsPermutation().indices();

  // The first iteration scales the parameters by the column norms of the Jacobian and bounds the step.
  if (iteration == 1) {
    for (Index j = 0; j < n; ++j)
      scale[j] = columnNorms[j] == 0.0 ? 1.0 : columnNorms[j];
    parameterNorm = scale.cwiseProduct(x).stableNorm();
    delta = kStepBoundFactor * parameterNorm;
    if (delta == 0.0)
      delta = kStepBoundFactor;
  }

  rotatedResiduals = residuals;
  rotatedResiduals.applyOnTheLeft(qr.householderQ().adjoint());
  qtf = rotatedResiduals.head(n);

  // The largest cosine between the residuals and a column of the Jacobian.
  double gradientNorm = 0.0;
  if (residualNorm != 0.0)
    for (Index j = 0; j < n; ++j)
      if (columnNorms[permutation[j]] != 0.0)
        gradientNorm = std::max(gradientNorm, std::abs(R.col(j).head(j + 1).dot(qtf.head(j + 1) / residualNorm) /
                                                       columnNorms[permutation[j]]));
  if (gradientNorm <= settings.gtol)
    return Outcome::Converged;

  scale = scale.cwiseMax(columnNorms);

  double ratio = 0.0;
  do {
    dampedStep(delta);
    step = -step;
    trial = x + step;
    const double stepNorm = scale.cwiseProduct(step).stableNorm();
    if (iteration == 1)
      delta = std::min(delta, stepNorm);

    function.f(trial, trialResiduals);
    ++evaluations;
    const double trialNorm = trialResiduals.stableNorm();

    // Actual and predicted reductions of the scaled sum of squares, and the directional derivative.
    double actual = -1.0;
    if (0.1 * trialNorm < residualNorm)
      actual = 1.0 - Eigen::numext::abs2(trialNorm / residualNorm);
    for (Index j = 0; j < n; ++j)
      permutedStep[j] = step[permutation[j]];
    predicted.noalias() = R.triangularView<Eigen::Upper>() * permutedStep;
    const double linear = Eigen::numext::abs2(predicted.stableNorm() / residualNorm);
    const double damping = Eigen::numext::abs2(std::sqrt(par) * stepNorm / residualNorm);
    const double prediction = linear + damping / 0.5;
    const double directional = -(linear + damping);
    ratio = prediction != 0.0 ? actual / prediction : 0.0;

    // The step bound follows the agreement of the prediction with the actual reduction.
    if (ratio <= 0.25) {
      if (actual >= 0.0)
        boundFactor = 0.5;
      if (actual < 0.0)
        boundFactor = 0.5 * directional / (directional + 0.5 * actual);
      if (0.1 * trialNorm >= residualNorm || boundFactor < 0.1)
        boundFactor = 0.1;
      delta = boundFactor * std::min(delta, stepNorm / 0.1);
      par /= boundFactor;
    } else if (!(par != 0.0 && ratio < 0.75)) {
      delta = stepNorm / 0.5;
      par = 0.5 * par;
    }

    if (ratio >= 1e-4) {
      x = trial;
      scaledStep = scale.cwiseProduct(x);
      residuals.swap(trialResiduals);
      parameterNorm = scaledStep.stableNorm();
      residualNorm = trialNorm;
      ++iteration;
    }

    const bool reductionSmall = std::abs(actual) <= settings.ftol && prediction <= settings.ftol && 0.5 * ratio <= 1.0;
    if (reductionSmall || delta <= settings.xtol * parameterNorm)
      return Outcome::Converged;
    if (evaluations >= maxfev)
      return Outcome::Stopped;
    if (std::abs(actual) <= kEpsilon && prediction <= kEpsilon && 0.5 * ratio <= 1.0)
      return Outcome::Stopped;
    if (delta <= kEpsilon * parameterNorm || gradientNorm <= kEpsilon)
      return Outcome::Stopped;
  } while (ratio < 1e-4);
  return Outcome::Running;
}

void LevenbergMarquardt::Workspace::dampedStep(double bound)
{
  const Index n = qtf.size();
  const double dwarf = std::numeric_limits<double>::min();
  const Eigen::MatrixXd& R = qr.matrixQR();
  const Eigen::VectorXi& permutation = qr.colsPermutation().indices();
  const Index rank = qr.rank();

  // The Gauss-Newton step (a least-squares one when the Jacobian is rank-deficient).
  work = qtf;
  work.tail(n - rank).setZero();
  R.topLeftCorner(rank, rank).triangularView<Eigen::Upper>().solveInPlace(work.head(rank));
  for (Index j = 0; j < n; ++j)
    step[permutation[j]] = work[j];
  scaledStep = scale.cwiseProduct(step);
  double stepNorm = scaledStep.blueNorm();
  double excess = stepNorm - bound;
  if (excess <= 0.1 * bound) {
    par = 0.0;
    return;
  }

  // With a full-rank Jacobian the Newton step gives a lower bound of the parameter, else it is 0.
  double lower = 0.0;
  if (rank == n) {
    for (Index j = 0; j < n; ++j)
      work[j] = scale[permutation[j]] * scaledStep[permutation[j]] / stepNorm;
    R.topLeftCorner(n, n).transpose().triangularView<Eigen::Lower>().solveInPlace(work);
    const double norm = work.blueNorm();
    lower = excess / bound / norm / norm;
  }
  for (Index j = 0; j < n; ++j)
    work[j] = R.col(j).head(j + 1).dot(qtf.head(j + 1)) / scale[permutation[j]];
  const double gradientNorm = work.stableNorm();
  double upper = gradientNorm / bound;
  if (upper == 0.0)
    upper = dwarf / std::min(bound, 0.1);

  par = std::max(par, lower);
  par = std::min(par, upper);
  if (par == 0.0)
    par = gradientNorm / stepNorm;

  rotated = R.topLeftCorner(n, n);
  for (int iteration = 1;; ++iteration) {
    if (par == 0.0)
      par = std::max(dwarf, 0.001 * upper);
    work = std::sqrt(par) * scale;
    solveDamped(work);
    scaledStep = scale.cwiseProduct(step);
    stepNorm = scaledStep.blueNorm();
    const double previous = excess;
    excess = stepNorm - bound;
    if (std::abs(excess) <= 0.1 * bound || (lower == 0.0 && excess <= previous && previous < 0.0) ||
        iteration == kDampingIterations)
      break;

    // Newton correction of the parameter.
    for (Index j = 0; j < n; ++j)
      work[j] = scale[permutation[j]] * (scaledStep[permutation[j]] / stepNorm);
    for (Index j = 0; j < n; ++j) {
      work[j] /= rotatedDiagonal[j];
      const double t = work[j];
      for (Index i = j + 1; i < n; ++i)
        work[i] -= rotated(i, j) * t;
    }
    const double norm = work.blueNorm();
    const double correction = excess / bound / norm / norm;
    if (excess > 0.0)
      lower = std::max(lower, par);
    if (excess < 0.0)
      upper = std::min(upper, par);
    par = std::max(lower, par + correction);
  }
}

void LevenbergMarquardt::Workspace::solveDamped(const VectorXd& damping)
{
  const Index n = rotated.cols();
  const Eigen::VectorXi& permutation = qr.colsPermutation().indices();
  // R's diagonal is kept in `step` meanwhile and put back at the end.
  step = rotated.diagonal();
  rotatedQtf = qtf;
  for (Index j = 0; j < n; ++j)
    for (Index i = j + 1; i < n; ++i)
      rotated(i, j) = rotated(j, i);

  rotatedDiagonal.setZero();
  Eigen::JacobiRotation<double> givens;
  for (Index j = 0; j < n; ++j) {
    const Index l = permutation[j];
    if (damping[l] == 0.0)
      break;
    rotatedDiagonal.tail(n - j).setZero();
    rotatedDiagonal[j] = damping[l];
    // The rotations that eliminate the damping row change one element of (Q^T f, 0) beyond the first n.
    double extra = 0.0;
    for (Index k = j; k < n; ++k) {
      givens.makeGivens(-rotated(k, k), rotatedDiagonal[k]);
      rotated(k, k) = givens.c() * rotated(k, k) + givens.s() * rotatedDiagonal[k];
      const double t = givens.c() * rotatedQtf[k] + givens.s() * extra;
      extra = -givens.s() * rotatedQtf[k] + givens.c() * extra;
      rotatedQtf[k] = t;
      for (Index i = k + 1; i < n; ++i) {
        const double u = givens.c() * rotated(i, k) + givens.s() * rotatedDiagonal[i];
        rotatedDiagonal[i] = -givens.s() * rotated(i, k) + givens.c() * rotatedDiagonal[i];
        rotated(i, k) = u;
      }
    }
  }

  // A singular rotated factor gives a least-squares solution.
  Index regular = 0;
  while (regular < n && rotatedDiagonal[regular] != 0.0)
    ++regular;
  rotatedQtf.tail(n - regular).setZero();
  rotated.topLeftCorner(regular, regular).transpose().triangularView<Eigen::Upper>().solveInPlace(
    rotatedQtf.head(regular));

  rotatedDiagonal = rotated.diagonal();
  rotated.diagonal() = step;
  for (Index j = 0; j < n; ++j)
    step[permutation[j]] = rotatedQtf[j];
}

} // namespace Zelkor::Numerics
