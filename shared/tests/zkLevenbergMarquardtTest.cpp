#include "binoq/zkLevenbergMarquardt.h"

#include "binoq/zkPseudoInverse.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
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
  void f(const VectorXd& x, VectorXd& residuals) override
  {
    for (std::size_t i = 0; i < _t.size(); ++i) {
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
  VectorXd x = VectorXd::LinSpaced(c.startValues, 0.5, 1.5);
  const VectorXd start = x;
  LevenbergMarquardt minimiser(fit);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(minimiser.minimize(x));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), c.warning);
  EXPECT_EQ(x, start);
}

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
  settings.maxfev = 4;
  LevenbergMarquardt minimiser(fit, settings);
  EXPECT_FALSE(minimiser.minimize(x));
  // The limit is tested after each step, which costs one evaluation per unknown and at least one more.
  EXPECT_LE(minimiser.getNumberOfEvaluations(), settings.maxfev + 2);
  EXPECT_TRUE(x.allFinite());
}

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
  EXPECT_EQ(x[0], 1.0);
}

TEST(PseudoInverse, DropsExactlyZeroSingularValuesOnly)
{
  Matrix33d m = Matrix33d::Zero();
  m(0, 0) = 2.0;
  m(1, 1) = 1e-12;
  const Matrix33d inverse = PseudoInverse(m);
  EXPECT_DOUBLE_EQ(inverse(0, 0), 0.5);
  EXPECT_NEAR(inverse(1, 1), 1e12, 1.0);
  EXPECT_EQ(inverse(2, 2), 0.0);
  EXPECT_TRUE(PseudoInverse(MatrixXd(0, 3)).size() == 0);
}

} // namespace
} // namespace Zelkor::Numerics
