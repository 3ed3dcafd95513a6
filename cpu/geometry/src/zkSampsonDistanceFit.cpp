#include "geometry/zkSampsonDistanceFit.h"

#include "geometry/zkFeature.h"

#include <base/zkVectorClones.h>

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <limits>

namespace Zelkor::Geomkit {

namespace {

using Matrix99 = Eigen::Matrix<double, 9, 9>;

// The search stops when an accepted step lowers the cost by no more than kRelativeDecrease of it or moves
// the parameters by no more than kRelativeStep of their length, when no damping gives a lower cost, or
// after kMostIterations steps.
constexpr int kMostIterations = 100;
constexpr double kRelativeDecrease = 1e-4;
constexpr double kRelativeStep = 1e-10;
constexpr double kFirstDamping = 1e-3;
constexpr double kLeastDamping = 1e-12;
constexpr double kMostDamping = 1e16;

// Levenberg-Marquardt (the damping scales the diagonal of the normal matrix) over K parameters p, the
// nine values of F being values(p) with derivative(p) = d values / d p. settle(p) puts a trial vector
// into its canonical form; addToNormal(f, A) may add to the normal matrix what the cost cannot fix (a
// direction that leaves every distance unchanged). False when the cost at the start is not finite.
template <class Parameters, class Values, class Derivative, class Settle, class AddToNormal>
bool minimise(const SampsonDistanceFit& fit, Parameters& p, Values values, Derivative derivative,
              Settle settle, AddToNormal addToNormal,
              double (SampsonDistanceFit::*normal)(const Vector9d&, Matrix99&, Vector9d&) const)
{
    constexpr int K = Parameters::RowsAtCompileTime;
    using VectorK = Parameters;
    using MatrixK = Eigen::Matrix<double, K, K>;
    Matrix99 JtJ, trialJtJ;
    Vector9d Jtd, trialJtd;
    double cost = (fit.*normal)(values(p), JtJ, Jtd);
    if (!std::isfinite(cost))
        return false;
    double damping = kFirstDamping;
    for (int iteration = 0; iteration < kMostIterations && cost > 0.0; ++iteration) {
        const Eigen::Matrix<double, 9, K> D = derivative(p);
        MatrixK A = D.transpose() * JtJ * D;
        const VectorK g = D.transpose() * Jtd;
        addToNormal(values(p), A);
        bool accepted = false, converged = false;
        while (!accepted && damping < kMostDamping) {
            MatrixK damped = A;
            damped.diagonal() += damping * A.diagonal();
            const VectorK step = VectorK(-damped.ldlt().solve(g));
            VectorK trial = p + step;
            settle(trial);
            const double trialCost = trial.allFinite() ? (fit.*normal)(values(trial), trialJtJ, trialJtd)
                                                       : std::numeric_limits<double>::infinity();
            if (trialCost < cost) {
                accepted = true;
                converged = cost - trialCost <= kRelativeDecrease * cost || step.norm() <= kRelativeStep * p.norm();
                p = trial;
                cost = trialCost;
                JtJ = trialJtJ;
                Jtd = trialJtd;
                damping = std::max(damping / 10.0, kLeastDamping);
            } else {
                damping *= 10.0;
            }
        }
        if (!accepted || converged)
            break;
    }
    return true;
}

// The sums run through AVX2 where the processor has it; the lanes keep the order of every sum, so every
// processor gives the same bits.
constexpr std::size_t kLanes = 4;

// Sum of a[i] b[i], term i in running sum i mod kLanes, the sums added as (s0 + s1) + (s2 + s3).
ZK_VECTOR_CLONES
double dotInLanes(const double* __restrict a, const double* __restrict b, std::size_t n)
{
    double lanes[kLanes] = {0.0, 0.0, 0.0, 0.0};
    std::size_t i = 0;
    for (; i + kLanes <= n; i += kLanes)
        for (std::size_t j = 0; j < kLanes; ++j)
            lanes[j] += a[i + j] * b[i + j];
    for (; i < n; ++i)
        lanes[i % kLanes] += a[i] * b[i];
    return (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
}

ZK_VECTOR_CLONES
double sumInLanes(const double* __restrict a, std::size_t n)
{
    double lanes[kLanes] = {0.0, 0.0, 0.0, 0.0};
    std::size_t i = 0;
    for (; i + kLanes <= n; i += kLanes)
        for (std::size_t j = 0; j < kLanes; ++j)
            lanes[j] += a[i + j];
    for (; i < n; ++i)
        lanes[i % kLanes] += a[i];
    return (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
}

// Per match (positions: u1, v1, u2, v2, u2 u1, u2 v1, v2 u1, v2 v1): the distance d = r / sqrt(S) with
// r = x2^T F x1 and S = a0^2 + a1^2 + b0^2 + b1^2 (a = F x1, b = F^T x2), its term of the cost and its
// derivative dd = (dr - r / (2 S) dS) / sqrt(S). With a scale c the term is Tukey's
// c^2 / 3 (1 - (1 - q)^3), q = min((d / c)^2, 1), and the steps weigh a match by (1 - q)^2, given here
// as the factor 1 - q of its distance and of its derivative; without one (c = 0) the term is d^2.
ZK_VECTOR_CLONES
void weightedDistances(const double* const* __restrict positions, std::size_t n, const double* __restrict f,
                       double scale, double* __restrict distances, double* const* __restrict jacobian,
                       double* __restrict terms)
{
    const double* __restrict u1 = positions[0];
    const double* __restrict v1 = positions[1];
    const double* __restrict u2 = positions[2];
    const double* __restrict v2 = positions[3];
    const double* __restrict u2u1 = positions[4];
    const double* __restrict u2v1 = positions[5];
    const double* __restrict v2u1 = positions[6];
    const double* __restrict v2v1 = positions[7];
    double* __restrict j0 = jacobian[0];
    double* __restrict j1 = jacobian[1];
    double* __restrict j2 = jacobian[2];
    double* __restrict j3 = jacobian[3];
    double* __restrict j4 = jacobian[4];
    double* __restrict j5 = jacobian[5];
    double* __restrict j6 = jacobian[6];
    double* __restrict j7 = jacobian[7];
    double* __restrict j8 = jacobian[8];
    const bool robust = scale > 0.0;
    const double inverseScale2 = robust ? 1.0 / (scale * scale) : 0.0, third = scale * scale / 3.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double a0 = f[0] * u1[i] + f[1] * v1[i] + f[2], a1 = f[3] * u1[i] + f[4] * v1[i] + f[5];
        const double b0 = f[0] * u2[i] + f[3] * v2[i] + f[6], b1 = f[1] * u2[i] + f[4] * v2[i] + f[7];
        const double r = u2[i] * a0 + v2[i] * a1 + (f[6] * u1[i] + f[7] * v1[i] + f[8]);
        const double S = a0 * a0 + a1 * a1 + b0 * b0 + b1 * b1;
        const double inverseRoot = 1.0 / std::sqrt(S);
        const double d = r * inverseRoot;
        const double q = std::min(d * d * inverseScale2, 1.0);
        const double weight = 1.0 - q;
        terms[i] = robust ? third * (1.0 - weight * weight * weight) : d * d;
        distances[i] = weight * d;
        const double k = r / S, w = weight * inverseRoot;
        j0[i] = (u2u1[i] - k * (a0 * u1[i] + b0 * u2[i])) * w;
        j1[i] = (u2v1[i] - k * (a0 * v1[i] + b1 * u2[i])) * w;
        j2[i] = (u2[i] - k * a0) * w;
        j3[i] = (v2u1[i] - k * (a1 * u1[i] + b0 * v2[i])) * w;
        j4[i] = (v2v1[i] - k * (a1 * v1[i] + b1 * v2[i])) * w;
        j5[i] = (v2[i] - k * a1) * w;
        j6[i] = (u1[i] - k * b0) * w;
        j7[i] = (v1[i] - k * b1) * w;
        j8[i] = w;
    }
}

// A rank-2 F in seven values: the largest entry a (row g, column h) fixed; column b free; column d a
// combination of columns h and b.
struct RankTwoParameterisation {
    int g = 0, h = 0, b = 1, d = 2;
    double a = 1.0;

    using Parameters = Eigen::Matrix<double, 7, 1>;

    Parameters decompose(const Matrix33d& F)
    {
        double largest = -1.0;
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                if (std::fabs(F(r, c)) > largest) {
                    largest = std::fabs(F(r, c));
                    g = r;
                    h = c;
                }
        a = F(g, h);
        const int others[2] = {h == 0 ? 1 : 0, h == 2 ? 1 : 2};
        const Vector3d unitH = F.col(h).normalized();
        const double dot0 = std::fabs(F.col(others[0]).normalized().dot(unitH));
        const double dot1 = std::fabs(F.col(others[1]).normalized().dot(unitH));
        b = dot1 < dot0 ? others[1] : others[0];
        d = b == others[0] ? others[1] : others[0];
        if (F.col(b).norm() < 1e-6 && F.col(d).norm() > 1e-6)
            std::swap(b, d);
        Eigen::Matrix<double, 3, 2> basis;
        basis << F.col(h), F.col(b);
        const Eigen::Vector2d mo =
            basis.jacobiSvd(Eigen::ComputeFullU | Eigen::ComputeFullV).solve(Eigen::Vector3d(F.col(d)));
        Parameters p;
        p.head<3>() = F.col(b) / a;
        int k = 3;
        for (int r = 0; r < 3; ++r)
            if (r != g)
                p(k++) = F(r, h) / a;
        p(5) = mo(0);
        p(6) = mo(1);
        return p;
    }

    Matrix33d recompose(const Parameters& p) const
    {
        Matrix33d F;
        F.col(b) = a * Vector3d(p(0), p(1), p(2));
        Vector3d columnH;
        int k = 3;
        for (int r = 0; r < 3; ++r)
            columnH(r) = r == g ? 1.0 : p(k++);
        F.col(h) = a * columnH;
        F.col(d) = p(5) * F.col(h) + p(6) * F.col(b);
        return F;
    }

    // d values / d p, the nine values row-major.
    Eigen::Matrix<double, 9, 7> derivative(const Parameters& p) const
    {
        Eigen::Matrix<double, 9, 7> D = Eigen::Matrix<double, 9, 7>::Zero();
        const Matrix33d F = recompose(p);
        for (int r = 0; r < 3; ++r) {
            D(3 * r + b, r) = a;
            D(3 * r + d, r) = p(6) * a;
            D(3 * r + d, 5) = F(r, h);
            D(3 * r + d, 6) = F(r, b);
        }
        int k = 3;
        for (int r = 0; r < 3; ++r) {
            if (r == g)
                continue;
            D(3 * r + h, k) = a;
            D(3 * r + d, k) = p(5) * a;
            ++k;
        }
        return D;
    }
};

} // namespace

SampsonDistanceFit::SampsonDistanceFit(const std::vector<FeatureMatch*>& matches, double scale)
    : _scale(scale), _positions(Eigen::Index(matches.size()), 8), _jacobian(Eigen::Index(matches.size()), 9),
      _distances(Eigen::Index(matches.size())), _terms(Eigen::Index(matches.size()))
{
    for (std::size_t i = 0; i < matches.size(); ++i) {
        const GvVec2& x1 = matches[i]->first->getConditionedPosition();
        const GvVec2& x2 = matches[i]->second->getConditionedPosition();
        const double u1 = x1.x, v1 = x1.y, u2 = x2.x, v2 = x2.y;
        _positions.row(Eigen::Index(i)) << u1, v1, u2, v2, u2 * u1, u2 * v1, v2 * u1, v2 * v1;
    }
}

double SampsonDistanceFit::normalEquations(const Vector9d& f, Matrix99& JtJ, Vector9d& Jtd) const
{
    const std::size_t n = size();
    const double* positions[8];
    for (int k = 0; k < 8; ++k)
        positions[k] = _positions.col(k).data();
    double* jacobian[9];
    for (int k = 0; k < 9; ++k)
        jacobian[k] = _jacobian.col(k).data();
    const double values[9] = {f(0), f(1), f(2), f(3), f(4), f(5), f(6), f(7), f(8)};
    weightedDistances(positions, n, values, _scale, _distances.data(), jacobian, _terms.data());
    const double cost = sumInLanes(_terms.data(), n);
    if (!std::isfinite(cost))
        return std::numeric_limits<double>::infinity();
    for (int row = 0; row < 9; ++row) {
        Jtd(row) = dotInLanes(_jacobian.col(row).data(), _distances.data(), n);
        for (int column = row; column < 9; ++column)
            JtJ(row, column) = JtJ(column, row) = dotInLanes(_jacobian.col(row).data(), _jacobian.col(column).data(), n);
    }
    return JtJ.allFinite() && Jtd.allFinite() ? cost : std::numeric_limits<double>::infinity();
}

bool SampsonDistanceFit::fitNineValues(Vector9d& f) const
{
    if (size() < 9 || !(f.norm() > 0.0))
        return false;
    Vector9d p = f.normalized();
    // The distances do not change with the scale of F: the unit length is kept by normalising each trial,
    // and the normal matrix gets a term along f that keeps the steps across it.
    const bool fitted = minimise(
        *this, p, [](const Vector9d& x) { return x; }, [](const Vector9d&) { return Matrix99::Identity(); },
        [](Vector9d& x) { x.normalize(); },
        [](const Vector9d& x, Matrix99& A) { A += A.diagonal().mean() * x * x.transpose(); },
        &SampsonDistanceFit::normalEquations);
    if (fitted)
        f = p;
    return fitted;
}

bool SampsonDistanceFit::fitRankTwo(Matrix33d& F) const
{
    RankTwoParameterisation parameterisation;
    RankTwoParameterisation::Parameters p = parameterisation.decompose(F);
    bool fitted = false;
    if (size() >= 7) {
        fitted = minimise(
            *this, p, [&](const RankTwoParameterisation::Parameters& x) {
                return FundamentalMatrix::matrixToVector(parameterisation.recompose(x));
            },
            [&](const RankTwoParameterisation::Parameters& x) { return parameterisation.derivative(x); },
            [](RankTwoParameterisation::Parameters&) {}, [](const Vector9d&, Eigen::Matrix<double, 7, 7>&) {},
            &SampsonDistanceFit::normalEquations);
    }
    const Matrix33d recomposed = parameterisation.recompose(p);
    F = recomposed / recomposed.norm();
    return fitted;
}

} // namespace Zelkor::Geomkit
