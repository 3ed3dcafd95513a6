#include "geometry/zkSampsonDistanceFit.h"

#include "geometry/zkFeature.h"

#include <Eigen/Dense>

#include <cmath>
#include <limits>

namespace Zelkor::Geomkit {

namespace {

using Matrix99 = Eigen::Matrix<double, 9, 9>;

// The search stops when an accepted step lowers the cost by no more than kRelativeDecrease of it or moves
// the parameters by no more than kRelativeStep of their length, when no damping gives a lower cost, or
// after kMostIterations steps.
constexpr int kMostIterations = 100;
constexpr double kRelativeDecrease = 1e-5;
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
      _distances(Eigen::Index(matches.size()))
{
    for (std::size_t i = 0; i < matches.size(); ++i) {
        const GvVec2& x1 = matches[i]->first->getConditionedPosition();
        const GvVec2& x2 = matches[i]->second->getConditionedPosition();
        const double u1 = x1.x, v1 = x1.y, u2 = x2.x, v2 = x2.y;
        _positions.row(Eigen::Index(i)) << u1, v1, u2, v2, u2 * u1, u2 * v1, v2 * u1, v2 * v1;
    }
}

double SampsonDistanceFit::distances(const Vector9d& f, bool withJacobian) const
{
    // The distance d = r / sqrt(S) with r = x2^T F x1 and S = a0^2 + a1^2 + b0^2 + b1^2 (a = F x1,
    // b = F^T x2); its derivative dd = (dr - r / (2 S) dS) / sqrt(S).
    const auto u1 = _positions.col(0).array(), v1 = _positions.col(1).array(), u2 = _positions.col(2).array(),
               v2 = _positions.col(3).array();
    const Eigen::ArrayXd a0 = f(0) * u1 + f(1) * v1 + f(2), a1 = f(3) * u1 + f(4) * v1 + f(5);
    const Eigen::ArrayXd b0 = f(0) * u2 + f(3) * v2 + f(6), b1 = f(1) * u2 + f(4) * v2 + f(7);
    const Eigen::ArrayXd r = u2 * a0 + v2 * a1 + (f(6) * u1 + f(7) * v1 + f(8));
    const Eigen::ArrayXd inverseRoot = (a0 * a0 + a1 * a1 + b0 * b0 + b1 * b1).rsqrt();
    _distances = r * inverseRoot;
    // Tukey's biweight of scale c: cost c^2 / 3 (1 - (1 - q)^3) with q = (d / c)^2 (c^2 / 3 from q = 1 on),
    // as d^2 for small d; the steps weigh each row by (1 - q)^2, given here as the factor 1 - q of the
    // row and of its distance.
    Eigen::ArrayXd rowWeight;
    double cost = 0.0;
    if (_scale > 0.0) {
        const double c2 = _scale * _scale;
        const Eigen::ArrayXd q = (_distances.array().square() / c2).min(1.0);
        rowWeight = 1.0 - q;
        cost = c2 / 3.0 * (1.0 - rowWeight.cube()).sum();
    } else {
        cost = _distances.squaredNorm();
    }
    if (!std::isfinite(cost))
        return std::numeric_limits<double>::infinity();
    if (!withJacobian)
        return cost;
    const Eigen::ArrayXd k = r * inverseRoot.square();
    const auto u2u1 = _positions.col(4).array(), u2v1 = _positions.col(5).array(), v2u1 = _positions.col(6).array(),
               v2v1 = _positions.col(7).array();
    _jacobian.col(0) = (u2u1 - k * (a0 * u1 + b0 * u2)) * inverseRoot;
    _jacobian.col(1) = (u2v1 - k * (a0 * v1 + b1 * u2)) * inverseRoot;
    _jacobian.col(2) = (u2 - k * a0) * inverseRoot;
    _jacobian.col(3) = (v2u1 - k * (a1 * u1 + b0 * v2)) * inverseRoot;
    _jacobian.col(4) = (v2v1 - k * (a1 * v1 + b1 * v2)) * inverseRoot;
    _jacobian.col(5) = (v2 - k * a1) * inverseRoot;
    _jacobian.col(6) = (u1 - k * b0) * inverseRoot;
    _jacobian.col(7) = (v1 - k * b1) * inverseRoot;
    _jacobian.col(8) = inverseRoot;
    if (_scale > 0.0) {
        _jacobian.array().colwise() *= rowWeight;
        _distances.array() *= rowWeight;
    }
    return cost;
}

double SampsonDistanceFit::cost(const Vector9d& f) const { return distances(f, false); }

double SampsonDistanceFit::normalEquations(const Vector9d& f, Matrix99& JtJ, Vector9d& Jtd) const
{
    const double cost = distances(f, true);
    if (!std::isfinite(cost))
        return cost;
    // Column by column: for so few columns, plain dot products beat a blocked product.
    for (int row = 0; row < 9; ++row) {
        Jtd(row) = _jacobian.col(row).dot(_distances);
        for (int column = row; column < 9; ++column)
            JtJ(row, column) = JtJ(column, row) = _jacobian.col(row).dot(_jacobian.col(column));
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
