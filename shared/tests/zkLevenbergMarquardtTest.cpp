/*
 * Fits small least-squares problems with known answers and checks what the minimiser does on
 * success, on refused input, at its evaluation limit, and on residuals that are NaN or throw. Each
 * problem derives from LeastSquaresFunction, and minimize changes the vector of start values in
 * place, so the tests keep a copy or a constant to compare with. The later part runs the same
 * problems through Eigen's solver by way of MinimiseWithEigen and demands identical doubles. A
 * last test covers PseudoInverse.
 */
#include "binoq/zkLevenbergMarquardt.h"

#include "binoq/zkPseudoInverse.h"

#include <gtest/gtest.h>
#include <unsupported/Eigen/NonLinearOptimization>
#include <unsupported/Eigen/NumericalDiff>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>

namespace Zelkor::Numerics {
namespace {

// Residuals y_i - a exp(b t_i) of an exponential through the given samples.
class ExponentialFit : public LeastSquaresFunction {
public:
  ExponentialFit(int unknowns, std::vector<double> t, std::vector<double> y)
    : LeastSquaresFunction(unknowns, static_cast<int>(t.size())), _t(std::move(t)), _y(std::move(y))
  {
  }
  // Writes by index and does not resize, so the vector must already hold one element per sample.
  void f(const VectorXd& x, VectorXd& residuals) override
  {
    for (std::size_t i = 0; i < _t.size(); ++i) {
      // A third unknown acts as a constant offset. With two unknowns x[2] does not exist, hence
      // the test of the size before it is read.
      residuals[i] = _y[i] - x[0] * std::exp(x[1] * _t[i]) - (x.size() > 2 ? x[2] : 0.0);
    }
  }

private:
  std::vector<double> _t;
  std::vector<double> _y;
};

// Ten samples of 2.5 exp(-1.3 t) at t = 0, 0.1, ..., 0.9, fitted with two unknowns.
ExponentialFit SamplesOfTwoAndAHalfTimesExpMinus1Point3T()
{
  std::vector<double> t;
  std::vector<double> y;
  for (int i = 0; i < 10; ++i) {
    t.push_back(0.1 * i);
    y.push_back(2.5 * std::exp(-1.3 * 0.1 * i));
  }
  return ExponentialFit(2, t, y);
}

TEST(LevenbergMarquardt, FitsAnExponential)
{
  ExponentialFit fit = SamplesOfTwoAndAHalfTimesExpMinus1Point3T();
  VectorXd x(2);
  x << 1.0, 0.0;
  LevenbergMarquardt minimiser(fit);
  EXPECT_TRUE(minimiser.minimize(x));
  EXPECT_NEAR(x[0], 2.5, 1e-6);
  EXPECT_NEAR(x[1], -1.3, 1e-6);
  EXPECT_LT(minimiser.getEndError(), 1e-12);
  // The first sample alone contributes (2.5 - 1)^2 = 2.25 to the squared error at the start (1,
  // 0), so the start error is far above the end error.
  EXPECT_GT(minimiser.getStartError(), minimiser.getEndError());
}

struct RefusalCase {
  std::string name;
  int unknowns;
  int residuals;
  int startValues;
  std::string warning;
};

class Refusal : public testing::TestWithParam<RefusalCase> {};

TEST_P(Refusal, WarnsOnStandardErrorAndKeepsTheStartValues)
{
  const RefusalCase& c = GetParam();
  ExponentialFit fit(c.unknowns, std::vector<double>(c.residuals, 1.0), std::vector<double>(c.residuals, 2.0));
  // Three start values become 0.5, 1.0, 1.5: all different, so a swapped or overwritten element
  // would show in the comparison with the copy.
  VectorXd x = VectorXd::LinSpaced(c.startValues, 0.5, 1.5);
  const VectorXd start = x;
  LevenbergMarquardt minimiser(fit);
  // The capture has to begin before minimize writes its warning; reading the text back below also
  // ends the capture.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(minimiser.minimize(x));
  // The whole text must match, including the final newline, so one warning printed twice or any
  // other output on standard error fails too.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), c.warning);
  EXPECT_EQ(x, start);
}

// Each case breaks one condition only. The first has a start value for each of its 3 unknowns but
// too few residuals (2); the second has enough residuals (5 for 2 unknowns) but one start value
// too many.
INSTANTIATE_TEST_SUITE_P(
  Cases, Refusal,
  testing::Values(RefusalCase{"FewerResidualsThanUnknowns", 3, 2, 3,
                              "Levenberg-Marquardt: 3 unknowns but 2 residuals for 3 start values; the problem is not "
                              "minimised.\n"},
                  RefusalCase{"WrongNumberOfStartValues", 2, 5, 3,
                              "Levenberg-Marquardt: 2 unknowns but 5 residuals for 3 start values; the problem is not "
                              "minimised.\n"}),
  [](const testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

TEST(LevenbergMarquardt, EvaluationLimitEndsTheSearchWithFalse)
{
  ExponentialFit fit = SamplesOfTwoAndAHalfTimesExpMinus1Point3T();
  VectorXd x(2);
  x << 1.0, 0.0;
  LevenbergMarquardtSettings settings;
  // With two unknowns a step costs at least three evaluations, so one begun at a count of 3 ends
  // at 6, which is the bound checked below.
  settings.maxfev = 4;
  LevenbergMarquardt minimiser(fit, settings);
  EXPECT_FALSE(minimiser.minimize(x));
  // The limit is tested after each step, which costs one evaluation per unknown and at least one more.
  EXPECT_LE(minimiser.getNumberOfEvaluations(), settings.maxfev + 2);
  EXPECT_TRUE(x.allFinite());
}

// Finite at the start value 1.0 and NaN everywhere else, so the first evaluation succeeds and any
// shifted x, even by a difference step, spoils the residuals.
class NaNResiduals : public LeastSquaresFunction {
public:
  NaNResiduals() : LeastSquaresFunction(1, 3) {}
  void f(const VectorXd& x, VectorXd& residuals) override
  {
    residuals.setConstant(x[0] == 1.0 ? 1.0 : std::numeric_limits<double>::quiet_NaN());
  }
};

TEST(LevenbergMarquardt, NonFiniteResultRestoresTheStartValues)
{
  NaNResiduals function;
  VectorXd x = VectorXd::Constant(1, 1.0);
  LevenbergMarquardt minimiser(function);
  EXPECT_FALSE(minimiser.minimize(x));
  // Exact equality is meant: the start value has to come back itself, not a value near it.
  EXPECT_EQ(x[0], 1.0);
}

// A function that fails after a few evaluations, in the middle of a Jacobian.
class FailingFunction : public LeastSquaresFunction {
public:
  FailingFunction() : LeastSquaresFunction(2, 3) {}
  void f(const VectorXd& x, VectorXd& residuals) override
  {
    // The first call serves the start point and the second the difference for x[0]; the third, for
    // x[1], throws. The counter belongs to the object, so an instance that has thrown keeps
    // throwing.
    if (++_evaluations > 2) {
      throw std::runtime_error("residuals unavailable");
    }
    residuals << x[0] - 1.0, x[1] - 2.0, x[0] * x[1] - 2.0;
  }

private:
  int _evaluations = 0;
};

TEST(LevenbergMarquardt, AFunctionThatThrowsLeavesTheStartValues)
{
  FailingFunction function;
  VectorXd x(2);
  x << 0.5, 0.25;
  const VectorXd start = x;
  LevenbergMarquardt minimiser(function);
  // The exception has to reach the caller unchanged in type, and x is compared afterwards because
  // the search may not leave a half-made step in it.
  EXPECT_THROW(minimiser.minimize(x), std::runtime_error);
  EXPECT_EQ(x, start);
}

// The minimiser's former implementation, kept as the reference of its steps: Eigen's port of MINPACK
// driven through a forward-difference functor (which evaluates f at x again for every Jacobian).
struct ReferenceResult {
  bool converged = false;
  VectorXd x;
  double endError = 0.0;
  int evaluations = 0;
};

// Takes the start by value because Eigen minimises in place; the changed copy becomes the result.
ReferenceResult MinimiseWithEigen(LeastSquaresFunction& function, VectorXd start)
{
  struct Functor {
    using Scalar = double;
    using InputType = Eigen::VectorXd;
    using ValueType = Eigen::VectorXd;
    using JacobianType = Eigen::MatrixXd;
    enum { InputsAtCompileTime = Eigen::Dynamic, ValuesAtCompileTime = Eigen::Dynamic };
    // A pointer, because NumericalDiff copies the functor: all copies then call the same function
    // object and share its state.
    LeastSquaresFunction* function;
    int operator()(const Eigen::VectorXd& x, Eigen::VectorXd& residuals) const
    {
      residuals.resize(function->getNumberOfResiduals());
      function->f(x, residuals);
      // Zero lets the search go on; Eigen takes a negative value as a request to stop.
      return 0;
    }
    int inputs() const { return function->getNumberOfUnknowns(); }
    int values() const { return function->getNumberOfResiduals(); }
  };
  const LevenbergMarquardtSettings settings;
  // Eigen derives the relative difference step from epsfcn, so both implementations need the same
  // value to produce the same Jacobians bit for bit.
  Eigen::NumericalDiff<Functor, Eigen::Forward> differentiated(Functor{&function}, settings.epsfcn);
  Eigen::LevenbergMarquardt<Eigen::NumericalDiff<Functor, Eigen::Forward>> minimiser(differentiated);
  minimiser.parameters.xtol = settings.xtol;
  minimiser.parameters.ftol = settings.ftol;
  minimiser.parameters.gtol = settings.gtol;
  // The limit grows with the problem: 800 evaluations for two unknowns, 2400 for six.
  minimiser.parameters.maxfev = 400 * function.getNumberOfUnknowns();
  using Eigen::LevenbergMarquardtSpace::Status;
  const Status status = minimiser.minimize(start);
  ReferenceResult result;
  // Only these four outcomes count as converged. Running out of evaluations, tolerances too small
  // to be met and improper input all give false.
  result.converged = status == Status::RelativeReductionTooSmall || status == Status::RelativeErrorTooSmall ||
                     status == Status::RelativeErrorAndReductionTooSmall || status == Status::CosinusTooSmall;
  result.x = start;
  Eigen::VectorXd residuals(function.getNumberOfResiduals());
  // Evaluates once more at the final point to get the error. Eigen's nfev, reported below, does
  // not include this call.
  function.f(start, residuals);
  result.endError = residuals.squaredNorm();
  result.evaluations = int(minimiser.nfev);
  return result;
}

// A least-squares problem given by a residual function, counting its evaluations.
class Problem : public LeastSquaresFunction {
public:
  using Residuals = std::function<void(const VectorXd&, VectorXd&)>;
  Problem(int unknowns, int residuals, Residuals residualsOf)
    : LeastSquaresFunction(unknowns, residuals), _residualsOf(std::move(residualsOf))
  {
  }
  void f(const VectorXd& x, VectorXd& residuals) override
  {
    // Counted before the call, so an evaluation that throws is counted as well.
    ++evaluations;
    _residualsOf(x, residuals);
  }
  int evaluations = 0;

private:
  Residuals _residualsOf;
};

struct ProblemCase {
  std::string name;
  // A factory rather than an instance, so that each implementation gets a fresh problem whose
  // counter starts at zero.
  std::function<std::unique_ptr<Problem>()> make;
  std::vector<double> start;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name; otherwise it would
// dump the bytes of the struct.
void PrintTo(const ProblemCase& c, std::ostream* os) { *os << c.name; }

// A fixed seed gives the same noise on every call, which lets two problems made by one factory be
// compared exactly. Other standard libraries may draw other values, since the algorithm of
// normal_distribution is not prescribed.
std::vector<double> Noise(int count, double sigma, unsigned seed)
{
  std::mt19937 random(seed);
  std::normal_distribution<double> normal(0.0, sigma);
  std::vector<double> values(static_cast<std::size_t>(count));
  for (double& v : values) {
    v = normal(random);
  }
  return values;
}

// Squared distances of noisy points from the line (a, b, c) / |(a, b, c)|: the one-sided error of an
// epipolar fit in one dimension less, invariant to the scale of the parameters (a rank-deficient Jacobian).
std::unique_ptr<Problem> SquaredLineDistances()
{
  const std::vector<double> noise = Noise(400, 0.01, 5);
  // The noise is captured by value because the function outlives this factory's local vector. The
  // same holds for the factories below.
  return std::make_unique<Problem>(3, 200, [noise](const VectorXd& p, VectorXd& r) {
    const VectorXd q = p / p.norm();
    for (int i = 0; i < 200; ++i) {
      const double t = -1.0 + 0.01 * i;
      // Each point uses two noise values, so 200 points need 400; the last one reads elements 398
      // and 399. Without noise the points lie on (0.3, -1, -0.2), up to scale.
      const double x = t + noise[2 * i], y = 0.3 * t - 0.2 + noise[2 * i + 1];
      const double d = q[0] * x + q[1] * y + q[2];
      // The residual is already a squared distance, so the minimised sum is one of fourth powers.
      r[i] = d * d / (q[0] * q[0] + q[1] * q[1]);
    }
  });
}

// Two Gaussian bumps with noise, six unknowns over 300 samples.
std::unique_ptr<Problem> TwoBumps()
{
  const std::vector<double> noise = Noise(300, 0.02, 9);
  return std::make_unique<Problem>(6, 300, [noise](const VectorXd& p, VectorXd& r) {
    for (int i = 0; i < 300; ++i) {
      const double t = 0.02 * i;
      const double truth = 1.5 * std::exp(-std::pow((t - 2.0) / 0.7, 2)) + 0.8 * std::exp(-std::pow((t - 4.0) / 0.4, 2));
      // Three parameters per bump: height, centre, width. The widths enter squared, so their sign
      // has no effect on the model.
      const double model = p[0] * std::exp(-std::pow((t - p[1]) / p[2], 2)) + p[3] * std::exp(-std::pow((t - p[4]) / p[5], 2));
      r[i] = truth + noise[std::size_t(i)] - model;
    }
  });
}

std::unique_ptr<Problem> Rosenbrock()
{
  // Both residuals vanish at (1, 1). From the start (-1.2, 1) they are 10 (1 - 1.44) = -4.4 and
  // 2.2, a squared error of 24.2. There are just as many residuals as unknowns.
  return std::make_unique<Problem>(2, 2, [](const VectorXd& p, VectorXd& r) {
    r[0] = 10.0 * (p[1] - p[0] * p[0]);
    r[1] = 1.0 - p[0];
  });
}

// An exponential with an offset through noisy samples.
std::unique_ptr<Problem> NoisyExponential()
{
  const std::vector<double> noise = Noise(40, 0.05, 3);
  return std::make_unique<Problem>(3, 40, [noise](const VectorXd& p, VectorXd& r) {
    for (int i = 0; i < 40; ++i) {
      const double t = 0.1 * i;
      r[i] = 2.0 * std::exp(-0.7 * t) + 0.5 + noise[std::size_t(i)] - (p[0] * std::exp(p[1] * t) + p[2]);
    }
  });
}

// Residuals that vanish at the start: the gradient test ends the search at once.
std::unique_ptr<Problem> SolvedAtTheStart()
{
  return std::make_unique<Problem>(2, 3, [](const VectorXd& p, VectorXd& r) {
    r[0] = p[0] - 1.0;
    r[1] = p[1] - 2.0;
    r[2] = p[0] + p[1] - 3.0;
  });
}

class AgainstTheFormerImplementation : public testing::TestWithParam<ProblemCase> {};

// The same steps as before, bit for bit: the same parameters, error and outcome, with one evaluation fewer
// per Jacobian (the differences start from the residuals already known).
TEST_P(AgainstTheFormerImplementation, TakesTheSameSteps)
{
  const ProblemCase& c = GetParam();
  const VectorXd start = Eigen::Map<const VectorXd>(c.start.data(), Eigen::Index(c.start.size()));
  std::unique_ptr<Problem> reference = c.make();
  const ReferenceResult expected = MinimiseWithEigen(*reference, start);

  std::unique_ptr<Problem> problem = c.make();
  LevenbergMarquardt minimiser(*problem);
  VectorXd x = start;
  EXPECT_EQ(minimiser.minimize(x), expected.converged);
  ASSERT_EQ(x.size(), expected.x.size());
  for (Eigen::Index i = 0; i < x.size(); ++i) {
    // Compares without tolerance, so even a reordered sum in the minimiser can fail here. The size
    // is asserted first because the loop indexes both vectors.
    EXPECT_EQ(x[i], expected.x[i]) << "parameter " << i;
  }
  EXPECT_EQ(minimiser.getEndError(), expected.endError);
  // Has to come before the second search below, which goes on raising the problem's counter.
  EXPECT_EQ(minimiser.getNumberOfEvaluations(), problem->evaluations);
  // When solved at the start with two unknowns, the minimiser needs 1 + 2 = 3 evaluations and
  // Eigen 1 + 3 = 4, so the inequality is strict even without a step.
  EXPECT_LT(minimiser.getNumberOfEvaluations(), expected.evaluations);

  // A minimiser used again (its storage kept) repeats the first result exactly.
  VectorXd again = start;
  EXPECT_EQ(minimiser.minimize(again), expected.converged);
  EXPECT_EQ(again, x);
  EXPECT_EQ(minimiser.getEndError(), expected.endError);
}

// ZeroStart is the degenerate case: with p[0] = 0 the derivative by p[1] is zero, and with p[1] =
// 0 those by p[0] and p[2] are equal, so the Jacobian has rank one. A step relative to a zero
// parameter would also vanish and needs an absolute one.
INSTANTIATE_TEST_SUITE_P(
  Problems, AgainstTheFormerImplementation,
  testing::Values(ProblemCase{"Exponential", [] { return std::make_unique<Problem>(2, 10, [](const VectorXd& p, VectorXd& r) {
                                                for (int i = 0; i < 10; ++i) {
                                                  r[i] = 2.5 * std::exp(-0.13 * i) - p[0] * std::exp(p[1] * 0.1 * i);
                                                }
                                              }); },
                              {1.0, 0.0}},
                  ProblemCase{"NoisyExponentialWithOffset", NoisyExponential, {1.0, -0.2, 0.0}},
                  ProblemCase{"Rosenbrock", Rosenbrock, {-1.2, 1.0}},
                  ProblemCase{"ScaleInvariantLineFit", SquaredLineDistances, {0.25, -1.0, -0.15}},
                  ProblemCase{"TwoGaussianBumps", TwoBumps, {1.0, 1.8, 0.5, 1.0, 4.2, 0.5}},
                  ProblemCase{"ZeroStart", NoisyExponential, {0.0, 0.0, 0.0}},
                  ProblemCase{"SolvedAtTheStart", SolvedAtTheStart, {1.0, 2.0}}),
  [](const testing::TestParamInfo<ProblemCase>& info) { return info.param.name; });

TEST(PseudoInverse, DropsExactlyZeroSingularValuesOnly)
{
  Matrix33d m = Matrix33d::Zero();
  m(0, 0) = 2.0;
  // Tiny beside 2.0 but not zero: a relative cut-off would drop it, and the inverse has to keep it
  // as 1e12.
  m(1, 1) = 1e-12;
  const Matrix33d inverse = PseudoInverse(m);
  EXPECT_DOUBLE_EQ(inverse(0, 0), 0.5);
  EXPECT_NEAR(inverse(1, 1), 1e12, 1.0);
  EXPECT_EQ(inverse(2, 2), 0.0);
  // A matrix without rows must give an empty result.
  EXPECT_TRUE(PseudoInverse(MatrixXd(0, 3)).size() == 0);
}

} // namespace
} // namespace Zelkor::Numerics
