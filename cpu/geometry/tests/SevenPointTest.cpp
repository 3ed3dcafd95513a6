#include "SyntheticScene.h"

#include "geometry/zkFundamentalMatrixCalculator.h"

#include <Eigen/Dense>
#include <gtest/gtest.h>
#include <unsupported/Eigen/Polynomials>

#include <cmath>
#include <string>

using namespace GeometryTesting;

namespace {

// Unit length, and the sign that makes the entry of largest magnitude positive: one representative of
// the matrix up to scale.
Vector9d canonical(const Vector9d& f)
{
    Eigen::Index largest = 0;
    f.cwiseAbs().maxCoeff(&largest);
    return f / (f(largest) < 0.0 ? -f.norm() : f.norm());
}

Eigen::Matrix<double, 1, 9> designRow(const FeatureMatch* m)
{
    const GvVec2& a = m->first->getConditionedPosition();
    const GvVec2& b = m->second->getConditionedPosition();
    const double u1 = a.x, v1 = a.y, u2 = b.x, v2 = b.y;
    Eigen::Matrix<double, 1, 9> row;
    row << u2 * u1, u2 * v1, u2, v2 * u1, v2 * v1, v2, u1, v1, 1.0;
    return row;
}

// The seven-point solutions as first written: the right singular vectors of the two smallest singular
// values as F1 and F2, the cubic det(a F1 + (1 - a) F2) from four determinants, its roots from the
// companion matrix (imaginary part within 1e-12 counts as real). `wellPosed` is false when two roots lie
// within 1e-6 of each other or a complex pair nearly meets the real axis, where either method may find
// one root more or less.
std::vector<Vector9d> referenceSolutions(const std::vector<FeatureMatch*>& sample, bool& wellPosed)
{
    Eigen::Matrix<double, 7, 9> design;
    for (int i = 0; i < 7; ++i)
        design.row(i) = designRow(sample[std::size_t(i)]);
    const Eigen::JacobiSVD<Eigen::Matrix<double, 7, 9>> svd(design, Eigen::ComputeFullV);
    const Vector9d f1 = svd.matrixV().col(7), f2 = svd.matrixV().col(8);
    const Matrix33d F1 = FundamentalMatrix::vectorToMatrix(f1), F2 = FundamentalMatrix::vectorToMatrix(f2);
    auto p = [&](double a) { return Matrix33d(a * F1 + (1.0 - a) * F2).determinant(); };
    // p(a) = c3 a^3 + c2 a^2 + c1 a + c0 through a = 0, 1, -1, 2.
    const double p0 = p(0.0), p1 = p(1.0), pm1 = p(-1.0), p2 = p(2.0);
    const double c2 = (p1 + pm1) / 2.0 - p0, odd = (p1 - pm1) / 2.0;
    const double c3 = (p2 - 4.0 * c2 - p0 - 2.0 * odd) / 6.0;
    Eigen::PolynomialSolver<double, 3> solver(Eigen::Vector4d(p0, odd - c3, c2, c3));
    std::vector<Vector9d> solutions;
    std::vector<double> reals;
    wellPosed = true;
    for (const std::complex<double>& root : solver.roots()) {
        if (std::fabs(root.imag()) <= 1e-12) {
            reals.push_back(root.real());
            solutions.push_back(root.real() * f1 + (1.0 - root.real()) * f2);
        } else if (std::fabs(root.imag()) < 1e-6) {
            wellPosed = false;
        }
    }
    for (std::size_t i = 0; i < reals.size(); ++i)
        for (std::size_t j = i + 1; j < reals.size(); ++j)
            wellPosed = wellPosed && std::fabs(reals[i] - reals[j]) > 1e-6;
    return solutions;
}

struct SampleCase {
    const char* name;
    double noisePixels;
    double outlierFraction; // 1: every second position anywhere in the frame
};

class SevenPoint : public ::testing::TestWithParam<SampleCase> {};

// The null space by elimination spans the same pencil as the singular vectors: the same rank-2 matrices
// (up to scale) come out of every well-posed sample, and each satisfies its seven matches.
TEST_P(SevenPoint, GivesTheSolutionsOfTheSingularVectors)
{
    const SyntheticPair pair(700, GetParam().noisePixels, GetParam().outlierFraction, 23);
    FundamentalMatrixCalculator calculator;
    int compared = 0;
    for (std::size_t start = 0; start + 7 <= pair.list.size(); start += 7) {
        const std::vector<FeatureMatch*> sample(pair.list.begin() + long(start), pair.list.begin() + long(start + 7));
        bool wellPosed = true;
        const std::vector<Vector9d> expected = referenceSolutions(sample, wellPosed);
        std::vector<Vector9d> solutions;
        const int count = calculator.calculateFundamentalFromNPoints(sample, solutions);
        ASSERT_EQ(count, int(solutions.size()));
        for (const Vector9d& f : solutions) {
            const Vector9d unit = canonical(f);
            EXPECT_LT(std::fabs(FundamentalMatrix::vectorToMatrix(unit).determinant()), 1e-9) << "sample at " << start;
            for (const FeatureMatch* m : sample)
                EXPECT_LT(std::fabs(designRow(m).dot(unit)), 1e-9) << "sample at " << start;
        }
        if (!wellPosed)
            continue;
        ++compared;
        ASSERT_EQ(solutions.size(), expected.size()) << "sample at " << start;
        for (const Vector9d& e : expected) {
            double nearest = 1.0;
            for (const Vector9d& f : solutions)
                nearest = std::min(nearest, (canonical(f) - canonical(e)).norm());
            EXPECT_LT(nearest, 1e-8) << "sample at " << start;
        }
    }
    EXPECT_GE(compared, 95);
}

INSTANTIATE_TEST_SUITE_P(Samples, SevenPoint,
                         ::testing::Values(SampleCase{"ExactMatches", 0.0, 0.0}, SampleCase{"OnePixelNoise", 1.0, 0.0},
                                           SampleCase{"ArbitraryPairs", 0.0, 1.0}),
                         [](const auto& info) { return std::string(info.param.name); });

// A match repeated in the sample leaves a null space of three dimensions: the sample fixes no pencil and
// gives no solution (any basis of that space would give arbitrary ones).
TEST(SevenPoint, ARepeatedMatchGivesNoSolution)
{
    SyntheticPair pair(7, 0.5, 0.0, 5);
    pair.list[6] = pair.list[2];
    FundamentalMatrixCalculator calculator;
    std::vector<Vector9d> solutions;
    EXPECT_EQ(calculator.calculateFundamentalFromNPoints(pair.list, solutions), 0);
    EXPECT_TRUE(solutions.empty());
}

} // namespace
