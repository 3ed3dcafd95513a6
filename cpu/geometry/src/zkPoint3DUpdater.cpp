/*
 * Computes a 3D point from its observations in several views and rates it by squared reprojection
 * error. The methods that take a feature mostly go through solve: getProjection collects the
 * views, a given start or a linear solution supplies the first estimate, an optional refinement
 * improves it, and update stores point, errors and acceptance in the members. The methods that
 * take vectors of projections and observations work on their arguments alone; both vectors must
 * run in parallel, entry i of each belonging to the same view. triangulationAccuracy rates the
 * stored point, so it has to follow a call that stored one.
 */
#include "geometry/zkPoint3DUpdater.h"

#include "geometry/zkCamera.h"
#include "geometry/zkFeature.h"
#include "geometry/zkFeatureTrack.h"
#include "geometry/zkPoint3D.h"

#include "binoq/zkLevenbergMarquardt.h"

#include <Eigen/Dense>

#include <cfloat>
#include <cmath>

namespace Zelkor::Geomkit {

namespace {

constexpr double kSmallest = 1.1754943508222875e-38; // 2^-126
// Multiplies the residuals seen by the minimiser: a reprojection error of 0.001 becomes 10.
constexpr double kNonlinearOptimisationScale = 10000.0;

Vector4d toVector(const GvVec4& X)
{
    return {double(X.x), double(X.y), double(X.z), double(X.w)};
}

GvVec4 toPoint(const Vector4d& X)
{
    return {float(X(0)), float(X(1)), float(X(2)), float(X(3))};
}

// The scale of a homogeneous point is free, so this changes its numbers but not the point. A zero
// or NaN length fails the comparison and X comes back untouched, which avoids a division by zero.
GvVec4 unitLength(const GvVec4& X)
{
    const float length = std::sqrt(X.x * X.x + X.y * X.y + X.z * X.z + X.w * X.w);
    return double(length) > kSmallest ? GvVec4(X.x / length, X.y / length, X.z / length, X.w / length) : X;
}

// Squared reprojection errors of X in every view (single precision): mean and largest.
struct ReprojectionErrors {
    float mean = 0.0f;
    float largest = 0.0f;
};

// The mean is taken over views, not over coordinates: offsets (3, 4) and (0, 0) in two views give
// errors 25 and 0, hence mean 12.5 and largest 25. Without views both are zero.
ReprojectionErrors reprojectionErrors(const GvVec4& X, const std::vector<Matrix34d>& projections,
                                      const std::vector<GvVec2>& observations)
{
    ReprojectionErrors errors;
    if (projections.empty())
        return errors;
    const Vector4d x = toVector(X);
    float sum = 0.0f;
    for (std::size_t i = 0; i < projections.size(); ++i) {
        const Vector3d p = projections[i] * x;
        const float dx = float(p(0) / p(2) - double(observations[i].x));
        const float dy = float(p(1) / p(2) - double(observations[i].y));
        const float e = dx * dx + dy * dy;
        sum += e;
        errors.largest = std::max(errors.largest, e);
        // std::max keeps its first argument when the second is NaN, so without this assignment a
        // NaN error would vanish from the maximum. Once stored, it survives later finite errors.
        if (!std::isfinite(e))
            errors.largest = e;
    }
    errors.mean = sum / float(projections.size());
    return errors;
}

// Reprojection residuals of a homogeneous point, scaled to condition the minimiser.
class TriangulationObjective : public Numerics::LeastSquaresFunction {
public:
    // Four unknowns and two residuals per view. The vectors are held by reference and must outlive
    // the objective. Nothing here fixes the overall scale of the four unknowns, which is why users
    // of optimise bring its result back to unit length.
    TriangulationObjective(const std::vector<Matrix34d>& projections, const std::vector<GvVec2>& observations,
                           double scale)
        : LeastSquaresFunction(4, 2 * int(projections.size())), _projections(projections),
          _observations(observations), _scale(scale)
    {
    }
    void f(const VectorXd& x, VectorXd& residuals) override
    {
        const Vector4d X(x(0), x(1), x(2), x(3));
        for (std::size_t i = 0; i < _projections.size(); ++i) {
            const Vector3d p = _projections[i] * X;
            double rx = 0.0, ry = 0.0;
            // A view in which the point has practically no depth contributes zero residuals
            // instead of infinities, so it has no weight in that evaluation.
            if (std::fabs(p(2)) > kSmallest) {
                rx = double(float(p(0) / p(2) - double(_observations[i].x))) * _scale;
                ry = double(float(p(1) / p(2) - double(_observations[i].y))) * _scale;
            }
            residuals(Eigen::Index(2 * i)) = rx;
            residuals(Eigen::Index(2 * i + 1)) = ry;
        }
    }

private:
    const std::vector<Matrix34d>& _projections;
    const std::vector<GvVec2>& _observations;
    double _scale;
};

GvVec4 optimise(const GvVec4& start, const std::vector<Matrix34d>& projections, const std::vector<GvVec2>& observations)
{
    TriangulationObjective objective(projections, observations, kNonlinearOptimisationScale);
    // The minimiser works in place on this copy in double precision, and the answer is rounded to
    // float afterwards.
    VectorXd x = toVector(start);
    Numerics::LevenbergMarquardt(objective).minimize(x);
    return toPoint(Vector4d(x(0), x(1), x(2), x(3)));
}

// Sum of squared residuals and the Gauss-Newton system of the fast refinement at parameters p (the fixed
// component m is 1).
struct GaussNewtonStep {
    // With residuals r and their Jacobian J, S is the sum of r squared, N is J^T J and g is J^T r,
    // so the step that lowers S is -N^-1 g.
    double S = 0.0;
    Matrix33d N = Matrix33d::Zero();
    Vector3d g = Vector3d::Zero();
};

// Puts the constant 1 back at index m and fills the other places in order: p = (a, b, c) with m =
// 1 becomes (a, 1, b, c).
Vector4d withFixed(const Vector3d& p, int m)
{
    Vector4d X;
    for (int i = 0, k = 0; i < 4; ++i)
        X(i) = i == m ? 1.0 : p(k++);
    return X;
}

GaussNewtonStep gaussNewton(const Vector3d& p, int m, const std::vector<Matrix34d>& projections,
                            const std::vector<GvVec2>& observations)
{
    GaussNewtonStep step;
    const Vector4d X = withFixed(p, m);
    for (std::size_t i = 0; i < projections.size(); ++i) {
        const Matrix34d& P = projections[i];
        // The image position is (K / L, I / L). A zero depth L makes S infinite or NaN, and the
        // caller then refuses the step.
        const double K = P.row(0).dot(X), I = P.row(1).dot(X), L = P.row(2).dot(X);
        const double rx = K / L - double(observations[i].x), ry = I / L - double(observations[i].y);
        Vector3d jx, jy;
        for (int j = 0, k = 0; j < 4; ++j) {
            if (j == m)
                continue;
            // Quotient rule for K / L and I / L with respect to component j. The fixed component m
            // has no column, so k runs over the three free ones.
            jx(k) = (P(0, j) * L - P(2, j) * K) / (L * L);
            jy(k) = (P(1, j) * L - P(2, j) * I) / (L * L);
            ++k;
        }
        step.S += rx * rx + ry * ry;
        step.N += jx * jx.transpose() + jy * jy.transpose();
        step.g += jx * rx + jy * ry;
    }
    return step;
}

} // namespace

// Solves for the point in one step by minimising an algebraic error, not the distance in the
// image, which makes it a starting value for the refinements. It needs no initial X.
float Point3DUpdater::triangulatePoint3DLinear(GvVec4& X, const std::vector<Matrix34d>& projections,
                                               const std::vector<GvVec2>& observations, bool computeError)
{
    Eigen::MatrixXd A(2 * Eigen::Index(projections.size()), 4);
    for (std::size_t i = 0; i < projections.size(); ++i) {
        const Matrix34d& P = projections[i];
        // For an exact observation x = (P0 X) / (P2 X), so (x P2 - P0) X is zero; y gives the
        // second row. The wanted X is thus the unit vector that A shrinks most.
        A.row(Eigen::Index(2 * i)) = double(observations[i].x) * P.row(2) - P.row(0);
        A.row(Eigen::Index(2 * i + 1)) = double(observations[i].y) * P.row(2) - P.row(1);
    }
    // NaN in X is the sign of failure. Without computeError the return value is 0 here too, so
    // callers have to test X itself.
    if (A.rows() == 0 || !A.allFinite()) {
        const float nan = std::numeric_limits<float>::quiet_NaN();
        X = GvVec4(nan, nan, nan, nan);
        return computeError ? nan : 0.0f;
    }
    // Singular values come in descending order, so column 3 of V belongs to the smallest. The full
    // V is required because a single view gives A two rows, and a thin V would then have no column
    // 3.
    const Eigen::JacobiSVD<Eigen::MatrixXd> svd(A, Eigen::ComputeFullV);
    const Eigen::Vector4d v = svd.matrixV().col(3);
    X = toPoint(v / v.norm());
    return computeError ? reprojectionErrors(X, projections, observations).mean : 0.0f;
}

float Point3DUpdater::triangulatePoint3DNonlinear(GvVec4& X, const std::vector<Matrix34d>& projections,
                                                  const std::vector<GvVec2>& observations, bool computeError)
{
    // X is both start and result, so it must hold a usable estimate on entry.
    X = unitLength(optimise(X, projections, observations));
    return computeError ? reprojectionErrors(X, projections, observations).mean : 0.0f;
}

// Runs at most three Gauss-Newton steps from the X passed in, with one component fixed to remove
// the free scale. Returns the mean squared error; with no views it returns 0 and leaves X alone.
float Point3DUpdater::triangulatePoint3DNonlinearFast(GvVec4& X, const std::vector<Matrix34d>& projections,
                                                      const std::vector<GvVec2>& observations)
{
    if (projections.empty())
        return 0.0f;
    const Vector4d start = toVector(X);
    // The component of largest magnitude becomes the fixed one, which keeps the ratios within -1
    // to 1 and also works for distant points whose w is small. A start of (0.2, -0.8, 0.4, 0.1)
    // gives m = 1 and p = (-0.25, -0.5, -0.125).
    int m = 0;
    for (int i = 1; i < 4; ++i)
        if (std::fabs(start(i)) > std::fabs(start(m)))
            m = i;
    Vector3d p;
    for (int i = 0, k = 0; i < 4; ++i)
        if (i != m)
            p(k++) = start(i) / start(m);

    // The parameters and their sum of squares always belong together: a step that raises the sum is
    // undone, so the answered error is that of the answered position.
    GaussNewtonStep current = gaussNewton(p, m, projections, observations);
    for (int iteration = 0; iteration < 3; ++iteration) {
        // A nearly singular system does not determine the step, as with a single view, where N has
        // rank 2 at most. The current estimate is then kept.
        if (std::fabs(current.N.determinant()) < 1e-6)
            break;
        const Vector3d next = p - current.N.inverse() * current.g;
        const GaussNewtonStep trial = gaussNewton(next, m, projections, observations);
        // Written as a negated comparison so that a NaN sum stops the loop as well as a larger
        // one.
        if (!(trial.S <= current.S))
            break;
        p = next;
        current = trial;
    }
    const Vector4d result = withFixed(p, m);
    X = unitLength(toPoint(result));
    return float(current.S / double(projections.size()));
}

void Point3DUpdater::triangulatePoint3DTwoView(Vector3d& X, const Matrix43d& A1, const Matrix43d& A2,
                                               const Vector3d& C1, const Vector3d& C2, const Vector3d& x1,
                                               const Vector3d& x2)
{
    // The ray of each view runs from its centre C through the point A x = (X, w): along X - w C, which
    // stays a direction when w is 0 (a camera centred at the world origin). The sign of w may turn a
    // direction round; the midpoint below does not depend on the directions' signs.
    const Vector4d p1 = A1 * x1, p2 = A2 * x2;
    // The formulas for t1 and t2 assume unit directions, hence the normalisation.
    const Vector3d d1 = (Vector3d(p1(0), p1(1), p1(2)) - p1(3) * C1).normalized();
    const Vector3d d2 = (Vector3d(p2(0), p2(1), p2(2)) - p2(3) * C2).normalized();
    const Vector3d w = C2 - C1;
    const double c = d1.dot(d2);
    // 1 - c^2 as the squared sine of the rays' angle: for nearly parallel rays (a point far away)
    // 1 - c * c would keep only the rounding of c.
    const double sine2 = d1.cross(d2).squaredNorm();
    // t1 and t2 are the distances along the rays to the points where they come closest. For C1 =
    // (0, 0, 0), d1 = (0, 0, 1), C2 = (2, 0, 0), d2 = (-1, 0, 1) / sqrt(2): c = 0.707, sine2 =
    // 0.5, t1 = 2 and t2 = 2.83, and both points are (0, 0, 2). Exactly parallel rays give sine2 =
    // 0 and no finite X.
    const double t1 = (d1 - c * d2).dot(w) / sine2;
    const double t2 = (c * d1 - d2).dot(w) / sine2;
    X = ((C1 + t1 * d1) + (C2 + t2 * d2)) / 2.0;
}

// Entry 0 is the given feature with the P passed in, not its camera's stored matrix, so a point
// can be computed for a P the camera does not hold. The other features of the track follow if
// their camera has a matrix set and passes the flag. The vectors are filled even when the answer
// is false for lack of a second view; setPosition makes use of that.
bool Point3DUpdater::getProjection(std::vector<Matrix34d>& projections, std::vector<GvVec2>& observations,
                                   const Feature* feature, const Matrix34d& P, bool flaggedOnly)
{
    projections.assign(1, P);
    observations.assign(1, feature->getConditionedPosition());
    const FeatureTrack* track = feature->getFeatureTrack();
    if (!track)
        return false;
    for (const Feature* other : track->getFeatures()) {
        // The feature is already entry 0 and would otherwise count twice.
        if (other == feature)
            continue;
        const Camera* camera = other->getCamera();
        if (!camera || !camera->getConditionedProjectionMatrix().isSet())
            continue;
        if (flaggedOnly && !camera->getKeyframeCamera())
            continue;
        projections.push_back(camera->getConditionedProjectionMatrix().getMatrix());
        observations.push_back(other->getConditionedPosition());
    }
    return projections.size() >= 2;
}

void Point3DUpdater::clear()
{
    _X = GvVec4();
    _meanError = _maxError = 0.0f;
    _accepted = false;
}

void Point3DUpdater::update(const GvVec4& X, const std::vector<Matrix34d>& projections,
                            const std::vector<GvVec2>& observations, float factor, bool golden)
{
    _X = X;
    const ReprojectionErrors errors = reprojectionErrors(X, projections, observations);
    _meanError = errors.mean;
    _maxError = errors.largest;
    // The comparison is strict, and a NaN mean fails it. Golden features are accepted whatever
    // their error.
    _accepted = golden || factor * _threshold > _meanError;
}

// True means that an estimate was computed, not that it is good enough: that is recorded in
// _accepted. Clearing first keeps a failed call from leaving the previous result behind.
bool Point3DUpdater::solve(const Feature* feature, const Matrix34d& P, bool flaggedOnly, const GvVec4* start,
                           Refinement refinement, float factor)
{
    clear();
    std::vector<Matrix34d> projections;
    std::vector<GvVec2> observations;
    if (!feature || !getProjection(projections, observations, feature, P, flaggedOnly))
        return false;
    GvVec4 X;
    // The start is copied, so refining X does not alter the point it came from.
    if (start)
        X = *start;
    else
        triangulatePoint3DLinear(X, projections, observations, false);
    if (refinement == Refinement::LevenbergMarquardt)
        X = unitLength(optimise(X, projections, observations));
    else if (refinement == Refinement::GaussNewton)
        triangulatePoint3DNonlinearFast(X, projections, observations);
    update(X, projections, observations, factor, feature->getIsGolden());
    return true;
}

namespace {

// The pointer refers to the position inside the point itself, so it may be used as long as that
// point exists.
const GvVec4* validPointOf(const Feature* feature)
{
    const Point3D* point = feature ? feature->getPoint3D() : nullptr;
    return point && point->getIsValid() ? &point->getPosition() : nullptr;
}

} // namespace

bool Point3DUpdater::triangulatePoint3D(const Feature* feature, const Matrix34d& P, bool flaggedOnly)
{
    return solve(feature, P, flaggedOnly, nullptr, Refinement::LevenbergMarquardt, 1.0f);
}

bool Point3DUpdater::optimizePoint3D(const Feature* feature, const Matrix34d& P, bool flaggedOnly)
{
    const GvVec4* start = validPointOf(feature);
    if (!start) {
        // solve is not reached on this path, so the old result has to be cleared here.
        clear();
        return false;
    }
    return solve(feature, P, flaggedOnly, start, Refinement::LevenbergMarquardt, 1.0f);
}

// Takes its start from the caller, so the feature needs no valid point of its own.
bool Point3DUpdater::optimizePosition3D(const GvVec4& start, const Feature* feature, const Matrix34d& P,
                                        bool flaggedOnly)
{
    return solve(feature, P, flaggedOnly, &start, Refinement::LevenbergMarquardt, 1.0f);
}

bool Point3DUpdater::triangulatePoint3DFast(const Feature* feature, const Matrix34d& P, bool flaggedOnly)
{
    return solve(feature, P, flaggedOnly, nullptr, Refinement::GaussNewton, 1.0f);
}

bool Point3DUpdater::optimizePoint3DFast(const Feature* feature, const Matrix34d& P, bool flaggedOnly)
{
    const GvVec4* start = validPointOf(feature);
    if (!start) {
        clear();
        return false;
    }
    return solve(feature, P, flaggedOnly, start, Refinement::GaussNewton, 1.0f);
}

bool Point3DUpdater::triangulatePoint3DLinear(const Feature* feature, const Matrix34d& P, bool flaggedOnly)
{
    // An unrefined point gets a limit one third wider: a threshold of 3 accepts mean errors below
    // 3.999.
    return solve(feature, P, flaggedOnly, nullptr, Refinement::None, 1.333f);
}

// Stores and rates X as given, without refining it. A feature seen in one view is rated on that
// view alone; without a feature there are no views and both errors are zero.
bool Point3DUpdater::setPosition(const GvVec4& X, const Feature* feature, const Matrix34d& P, bool flaggedOnly)
{
    clear();
    std::vector<Matrix34d> projections;
    std::vector<GvVec2> observations;
    if (feature)
        getProjection(projections, observations, feature, P, flaggedOnly);
    update(X, projections, observations, 1.0f, feature && feature->getIsGolden());
    return true;
}

// Tells how evenly the views pin down the stored point, from 0 (some direction is undetermined) to
// 1 (equally well in all directions). A point at infinity or fewer than two views give 0.
float Point3DUpdater::triangulationAccuracy(const Feature* feature, const Matrix34d& P, bool flaggedOnly)
{
    std::vector<Matrix34d> projections;
    std::vector<GvVec2> observations;
    if (_X.w == 0.0f || !feature || !getProjection(projections, observations, feature, P, flaggedOnly))
        return 0.0f;
    const Vector4d X = toVector(_X);
    Eigen::MatrixXd J(2 * Eigen::Index(projections.size()), 3);
    for (std::size_t i = 0; i < projections.size(); ++i) {
        const Matrix34d& Pi = projections[i];
        const double w = Pi.row(2).dot(X);
        if (std::fabs(w) < kSmallest)
            return 0.0f;
        const double x = observations[i].x, y = observations[i].y;
        for (int c = 0; c < 3; ++c) {
            // Derivative of the reprojection by x, y and z, with the observation standing in for
            // the projected position. Its sign is reversed, which cancels in J^T J.
            J(Eigen::Index(2 * i), c) = (x * Pi(2, c) - Pi(0, c)) / w;
            J(Eigen::Index(2 * i + 1), c) = (y * Pi(2, c) - Pi(1, c)) / w;
        }
    }
    const Eigen::Vector3d s = Eigen::JacobiSVD<Eigen::Matrix3d>(J.transpose() * J).singularValues();
    // The singular values of J^T J are the squares of those of J, hence the root: 4 and 0.04 as
    // largest and smallest give 0.1.
    return s(0) > 0.0 ? float(std::sqrt(s(2) / s(0))) : 0.0f;
}

} // namespace Zelkor::Geomkit
