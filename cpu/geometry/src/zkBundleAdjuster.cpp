/*
 * Refines cameras and points together by damped least squares on the reprojection error. The free
 * functions at the end choose the cameras and points, adjust() builds the adjuster that suits the
 * state, and optimize() packs the scene into a Workspace, runs iterate() on it and writes the
 * result back. Two orderings carry through all of this: adjusted cameras come before constraint
 * cameras, and free points before survey points, with a count marking each boundary. The points'
 * sign-correct flag is borrowed as a visited mark while points are collected, so it has to be
 * cleared before and set again afterwards.
 */
#include "geometry/zkBundleAdjuster.h"

#include "geometry/zkCamera.h"
#include "geometry/zkFeature.h"
#include "geometry/zkFeatureTrack.h"
#include "geometry/zkPoint3D.h"
#include "geometry/zkProjectionMatrix.h"
#include "geometry/zkScene.h"

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <unordered_map>
#include <utility>

namespace Zelkor::Geomkit {

namespace {

using Eigen::MatrixXd;
using Eigen::VectorXd;

// Serves as zero in two tests: a smaller image difference gives a derivative of exactly 0, and a
// smaller determinant sends the camera system to the SVD instead of the QR solution.
constexpr double kTinyDifference = 4.70197740328915e-38; // 2^-124

// The result is narrowed to float, so residuals and the differences behind the derivatives are
// formed in single precision. A zero third coordinate gives a non-finite position, which reaches
// the error and makes iterate() refuse the step.
GvVec2 project(const Matrix34d& P, const GvVec4& X)
{
    const Vector3d x = P * Vector4d(X.x, X.y, X.z, X.w);
    return {float(x(0) / x(2)), float(x(1) / x(2))};
}

} // namespace

// The buffers of one optimize(): parameter blocks, observations, normal equations and the step.
struct BundleAdjuster::Workspace {
    int np = 0, pp = 0; // parameters per camera, per point
    unsigned cameras = 0, points = 0;
    // Packed end to end: camera j starts at j * np and point i at i * pp. The deltas below use the
    // same layout.
    VectorXd cameraParams, pointParams;
    // The largest entry of each decomposed matrix or vector, with its position in the index
    // arrays. They are set once before iterate() and stay fixed while it runs.
    std::vector<double> cameraScales, pointScales;
    std::vector<unsigned> cameraScaleIndices, pointScaleIndices;
    // With 5 points, point 2 in camera 3 is at 2 + 3 * 5 = 17.
    std::vector<int> pair;            // index point + camera x points: observed pair number, or -1
    std::vector<GvVec2> observations; // per observed pair
    std::vector<unsigned> pairPoint, pairCamera;
    // Blocks of the normal equations: U per camera, V per point, W per observed pair coupling the
    // two. Vinv holds the inverses of the damped V, and Y the products W * Vinv.
    std::vector<MatrixXd> U, V, W, Y, Vinv;
    std::vector<VectorXd> ea, eb;
    // The step on trial. calculateError() adds it to the parameters, so it must be zero whenever
    // the error of the parameters themselves is wanted.
    VectorXd deltaA, deltaB;
    double lambda = kInitialLambda;

    int pairOf(unsigned point, unsigned camera) const { return pair[point + camera * points]; }
};

BundleAdjuster::BundleAdjuster(int numParams, FocalLengthBundleEnum focalMode, int numPointParams)
    : _focalMode(focalMode), _numParams(numParams), _numPointParams(numPointParams)
{
}

// Divides the values by the one of largest magnitude and stores the other count - 1 quotients,
// which removes the free overall scale of a homogeneous quantity. The last of equal magnitudes
// wins: (2, -4, 1, 4) gives index 3, scale 4 and params (0.5, -1, 0.25). At least one value must
// be nonzero, as the largest is the divisor.
void BundleAdjuster::decomposeLargest(const double* values, int count, double* params, double& scale, unsigned& index)
{
    index = 0;
    for (int i = 1; i < count; ++i)
        if (std::fabs(values[i]) >= std::fabs(values[index]))
            index = unsigned(i);
    scale = values[index];
    for (int i = 0, k = 0; i < count; ++i)
        if (unsigned(i) != index)
            params[k++] = values[i] * (1.0 / scale);
}

// Inverse of decomposeLargest up to rounding. The slot at index takes the scale itself and
// consumes no parameter, so (0.5, -1, 0.25) with scale 4 and index 3 gives back (2, -4, 1, 4).
void BundleAdjuster::recomposeLargest(const double* params, int count, double scale, unsigned index, double* values)
{
    for (int i = 0, k = 0; i < count; ++i)
        values[i] = unsigned(i) == index ? scale : params[k++] * scale;
}

void BundleAdjuster::decomposeVector(const GvVec4& X, double* params, double& scale, unsigned& index) const
{
    const double values[4] = {X.x, X.y, X.z, X.w};
    decomposeLargest(values, 4, params, scale, index);
}

GvVec4 BundleAdjuster::recomposeVector(const double* params, double scale, unsigned index) const
{
    double values[4];
    recomposeLargest(params, 4, scale, index, values);
    return {float(values[0]), float(values[1]), float(values[2]), float(values[3])};
}

// Keeps the pointers, not copies, so both lists must outlive the call of optimize(). The first
// numAdjustedCameras cameras and the first numFreePoints points are the ones that may move. A null
// list counts as empty.
void BundleAdjuster::setScene(Scene* scene, std::vector<Camera*>* cameras, std::vector<Point3D*>* points,
                              int numAdjustedCameras, int numFreePoints)
{
    _scene = scene;
    _cameras = cameras;
    _points = points;
    _numCameras = cameras ? unsigned(cameras->size()) : 0;
    _numPoints = points ? unsigned(points->size()) : 0;
    _numAdjustedCameras = numAdjustedCameras;
    _numFreePoints = numFreePoints;
}

// Root mean square of the robust residuals at parameters plus deltas, times kImageScale. It leaves
// the parameters untouched, so a trial step can be measured before it is accepted.
double BundleAdjuster::calculateError(Workspace& w) const
{
    const double T2 = double(kOutlierThresholdSqr);
    std::vector<Matrix34d> matrices(w.cameras);
    for (unsigned j = 0; j < w.cameras; ++j) {
        const VectorXd p = w.cameraParams.segment(j * w.np, w.np) + w.deltaA.segment(j * w.np, w.np);
        matrices[j] = recomposeMatrix(j, p.data(), w.cameraScales[j], w.cameraScaleIndices[j]);
    }
    double sum = 0.0;
    int count = 0;
    for (unsigned i = 0; i < w.points; ++i) {
        const VectorXd p = w.pointParams.segment(i * w.pp, w.pp) + w.deltaB.segment(i * w.pp, w.pp);
        const GvVec4 X = recomposeVector(p.data(), w.pointScales[i], w.pointScaleIndices[i]);
        for (unsigned j = 0; j < w.cameras; ++j) {
            const int k = w.pairOf(i, j);
            if (k < 0)
                continue;
            const GvVec2 d = w.observations[std::size_t(k)] - project(matrices[j], X);
            const double e2 = double(d.x * d.x + d.y * d.y);
            // Survey points count with a fixed weight and no outlier damping. For the others the
            // cost is e2 up to the threshold and grows only linearly in the distance beyond it:
            // with T2 = 1, e2 = 4 costs 2 * 4 * 0.5 - 1 = 3. The two branches meet at e2 = T2, so
            // the cost has no jump there.
            if (int(i) >= _numFreePoints)
                sum += kSurveyPointWeight * kSurveyPointWeight * e2;
            else
                sum += e2 <= T2 ? e2 : 2.0 * e2 * std::sqrt(T2 / e2) - T2;
            ++count;
        }
    }
    // Without observations the error is 0 rather than 0 / 0.
    return count ? std::sqrt(sum / count) * kImageScale : 0.0;
}

void BundleAdjuster::optimize()
{
    if (!_scene || _numAdjustedCameras == 0 || _numPoints == 0)
        return;
    Workspace w;
    w.np = _numParams;
    w.pp = _numPointParams;
    w.cameras = _numCameras;
    w.points = _numPoints;
    w.cameraParams = VectorXd::Zero(w.np * w.cameras);
    w.pointParams = VectorXd::Zero(w.pp * w.points);
    w.cameraScales.resize(w.cameras);
    w.cameraScaleIndices.resize(w.cameras);
    w.pointScales.resize(w.points);
    w.pointScaleIndices.resize(w.points);
    // Constraint cameras are decomposed as well: they are held still, but their observations still
    // pull on the points.
    for (unsigned j = 0; j < w.cameras; ++j)
        decomposeMatrix(j, (*_cameras)[j]->getConditionedProjectionMatrix().getMatrix(),
                        w.cameraParams.data() + j * w.np, w.cameraScales[j], w.cameraScaleIndices[j]);
    w.pair.assign(std::size_t(w.points) * w.cameras, -1);
    for (unsigned i = 0; i < w.points; ++i) {
        const Point3D* point = (*_points)[i];
        decomposeVector(point->getPosition(), w.pointParams.data() + i * w.pp, w.pointScales[i], w.pointScaleIndices[i]);
        for (unsigned j = 0; j < w.cameras; ++j) {
            const Feature* feature = point->getFeatureTrack()->getFeature((*_cameras)[j]);
            if (!feature)
                continue;
            // The pair's number is the size before the push, which keeps pair, observations,
            // pairPoint and pairCamera in step.
            w.pair[i + j * w.points] = int(w.observations.size());
            w.observations.push_back(feature->getConditionedPosition());
            w.pairPoint.push_back(i);
            w.pairCamera.push_back(j);
        }
    }
    iterate(w);
    // Without an accepted step the scene keeps its values bit for bit (a decomposition and recomposition
    // would round them).
    if (_iteration == 1)
        return;

    // Only the adjusted cameras and the free points are written back; the deltas of the others
    // were held at zero.
    for (int j = 0; j < _numAdjustedCameras; ++j)
        (*_cameras)[std::size_t(j)]->setConditionedProjectionMatrix(
            recomposeMatrix(unsigned(j), w.cameraParams.data() + j * w.np, w.cameraScales[std::size_t(j)],
                            w.cameraScaleIndices[std::size_t(j)]));
    for (int i = 0; i < _numFreePoints; ++i)
        (*_points)[std::size_t(i)]->setPosition(recomposeVector(w.pointParams.data() + i * w.pp,
                                                                w.pointScales[std::size_t(i)],
                                                                w.pointScaleIndices[std::size_t(i)]));
}

// Levenberg-Marquardt iteration. Each outer pass linearises the projections at the current
// parameters; the inner loop then solves for a step, raising the damping after each refusal until
// a step is accepted or lambda reaches kLambdaMax. The points are eliminated first, so the dense
// system to solve has only camera unknowns.
void BundleAdjuster::iterate(Workspace& w)
{
    const int np = w.np, pp = w.pp;
    const std::size_t pairs = w.observations.size();
    const double T2 = double(kOutlierThresholdSqr);
    w.U.assign(w.cameras, MatrixXd::Zero(np, np));
    w.ea.assign(w.cameras, VectorXd::Zero(np));
    w.V.assign(w.points, MatrixXd::Zero(pp, pp));
    w.Vinv.assign(w.points, MatrixXd::Zero(pp, pp));
    w.eb.assign(w.points, VectorXd::Zero(pp));
    w.W.assign(pairs, MatrixXd::Zero(np, pp));
    w.Y.assign(pairs, MatrixXd::Zero(np, pp));
    w.deltaA = VectorXd::Zero(np * w.cameras);
    w.deltaB = VectorXd::Zero(pp * w.points);

    // Counts from 1 and rises only with an accepted step, so optimize() can read a final 1 as no
    // change, and at most kNumberIterations steps are taken.
    _iteration = 1;
    w.lambda = kInitialLambda;
    // The deltas are still zero here, so this is the error of the starting parameters.
    _error = _initialError = calculateError(w);
    // A non-finite error can accept no step.
    bool done = !std::isfinite(_error);
    MatrixXd A(2, np), B(2, pp);
    while (!done && _iteration <= kNumberIterations) {
        // Normal equations at the current parameters.
        for (auto& m : w.U) m.setZero();
        for (auto& v : w.ea) v.setZero();
        for (auto& m : w.V) m.setZero();
        for (auto& v : w.eb) v.setZero();
        for (std::size_t k = 0; k < pairs; ++k) {
            const unsigned i = w.pairPoint[k], j = w.pairCamera[k];
            double* cp = w.cameraParams.data() + j * np;
            double* xp = w.pointParams.data() + i * pp;
            const Matrix34d P = recomposeMatrix(j, cp, w.cameraScales[j], w.cameraScaleIndices[j]);
            const GvVec4 X = recomposeVector(xp, w.pointScales[i], w.pointScaleIndices[i]);
            const GvVec2 projected = project(P, X);
            // Observed minus projected, so that the transposed derivatives times e point towards a
            // smaller error and the solved step is added, not subtracted.
            const GvVec2 d = w.observations[k] - projected;
            const double e2 = double(d.x * d.x + d.y * d.y);
            // The weight multiplies both the derivatives and the residual, so it enters the normal
            // equations squared. The double root makes that square sqrt(T2 / e2), which matches
            // the linear branch of calculateError(): for e2 = 16 * T2 the weight is 0.5 and its
            // square 0.25. The survey weight is squared by the same route.
            double weight = 1.0;
            if (int(i) >= _numFreePoints)
                weight = kSurveyPointWeight;
            else if (e2 > T2)
                weight *= std::sqrt(std::sqrt(T2 / e2));
            auto entry = [weight](double numerator, double h) {
                return std::fabs(numerator) < kTinyDifference ? 0.0 : weight * numerator / h;
            };
            for (int c = 0; c < np; ++c) {
                // Forward difference with a step relative to the parameter and a floor for values
                // near zero: 2 gives h = 2e-4, 0 gives 1e-8. The parameter is changed in place and
                // restored from the saved copy, because subtracting h again could leave a rounding
                // error in it.
                const double saved = cp[c];
                const double h = std::max(1e-8, std::fabs(1e-4 * saved));
                cp[c] = saved + h;
                const GvVec2 moved = project(recomposeMatrix(j, cp, w.cameraScales[j], w.cameraScaleIndices[j]), X);
                cp[c] = saved;
                A(0, c) = entry(double(moved.x - projected.x), h);
                A(1, c) = entry(double(moved.y - projected.y), h);
            }
            // The same difference for the point, with the camera matrix P held fixed.
            for (int c = 0; c < pp; ++c) {
                const double saved = xp[c];
                const double h = std::max(1e-8, std::fabs(1e-4 * saved));
                xp[c] = saved + h;
                const GvVec2 moved = project(P, recomposeVector(xp, w.pointScales[i], w.pointScaleIndices[i]));
                xp[c] = saved;
                B(0, c) = entry(double(moved.x - projected.x), h);
                B(1, c) = entry(double(moved.y - projected.y), h);
            }
            const Eigen::Vector2d e(weight * d.x, weight * d.y);
            // U, V, ea and eb gather contributions over many observations and were cleared for
            // this pass. W belongs to a single observation, so it is assigned and needs no
            // clearing.
            w.U[j] += A.transpose() * A;
            w.V[i] += B.transpose() * B;
            w.W[k] = A.transpose() * B;
            w.ea[j] += A.transpose() * e;
            w.eb[i] += B.transpose() * e;
        }

        // Kept for the convergence test at the end of the pass, because _error is overwritten on
        // acceptance.
        const double e0 = _error;
        bool accepted = false;
        // Each refusal multiplies lambda by 10, so this loop ends even if no step is ever
        // accepted. The undamped blocks are reused from one attempt to the next; only the damping
        // and what follows from it is recomputed.
        while (w.lambda < kLambdaMax) {
            // Damped reduced camera system.
            const int side = np * int(w.cameras);
            MatrixXd S = MatrixXd::Zero(side, side);
            VectorXd rhs(side);
            for (unsigned j = 0; j < w.cameras; ++j) {
                // Damping works on a copy, so it does not build up over attempts. It scales the
                // diagonal, so with lambda 0.1 an entry of 20 becomes 22, while a zero entry stays
                // zero.
                MatrixXd damped = w.U[j];
                damped.diagonal() *= 1.0 + w.lambda;
                S.block(j * np, j * np, np, np) = damped;
                rhs.segment(j * np, np) = w.ea[j];
            }
            for (unsigned i = 0; i < w.points; ++i) {
                MatrixXd damped = w.V[i];
                damped.diagonal() *= 1.0 + w.lambda;
                // Adjugate over determinant; the adjugate alone for a singular block.
                const double det = damped.determinant();
                // The closed form depends on the size of the block: three parameters for a
                // homogeneous point, otherwise two, as for the directions of the nodal adjusters.
                if (pp == 3) {
                    const Eigen::Matrix3d m = damped;
                    Eigen::Matrix3d adj;
                    adj << m(1, 1) * m(2, 2) - m(1, 2) * m(2, 1), m(0, 2) * m(2, 1) - m(0, 1) * m(2, 2),
                        m(0, 1) * m(1, 2) - m(0, 2) * m(1, 1), m(1, 2) * m(2, 0) - m(1, 0) * m(2, 2),
                        m(0, 0) * m(2, 2) - m(0, 2) * m(2, 0), m(0, 2) * m(1, 0) - m(0, 0) * m(1, 2),
                        m(1, 0) * m(2, 1) - m(1, 1) * m(2, 0), m(0, 1) * m(2, 0) - m(0, 0) * m(2, 1),
                        m(0, 0) * m(1, 1) - m(0, 1) * m(1, 0);
                    w.Vinv[i] = det == 0.0 ? MatrixXd(adj) : MatrixXd(adj / det);
                } else {
                    Eigen::Matrix2d adj;
                    adj << damped(1, 1), -damped(0, 1), -damped(1, 0), damped(0, 0);
                    w.Vinv[i] = det == 0.0 ? MatrixXd(adj) : MatrixXd(adj / det);
                }
            }
            // Needs the inverses of all points for the current lambda, and must be ready before
            // the elimination below reads it.
            for (std::size_t k = 0; k < pairs; ++k)
                w.Y[k] = w.W[k] * w.Vinv[w.pairPoint[k]];
            // Eliminates the points. A point links just those cameras that observe it, so each
            // pair (c, j) of its cameras loses W_c * Vinv * W_j transposed from S, and each camera
            // j loses Y_j * eb from the right-hand side. Cameras with no common point keep a zero
            // block between them.
            for (unsigned i = 0; i < w.points; ++i) {
                for (unsigned j = 0; j < w.cameras; ++j) {
                    const int kj = w.pairOf(i, j);
                    if (kj < 0)
                        continue;
                    rhs.segment(j * np, np) -= w.Y[std::size_t(kj)] * w.eb[i];
                    for (unsigned c = 0; c < w.cameras; ++c) {
                        const int kc = w.pairOf(i, c);
                        if (kc >= 0)
                            S.block(c * np, j * np, np, np) -= w.W[std::size_t(kc)] * w.Y[std::size_t(kj)].transpose();
                    }
                }
            }
            if (!S.allFinite() || !rhs.allFinite()) {
                // No damping makes a non-finite system solvable: refuse and stop.
                done = true;
                break;
            }
            VectorXd solution;
            const Eigen::HouseholderQR<MatrixXd> qr(S);
            // The negated comparison also sends a NaN determinant to the SVD. With its threshold
            // at 0 the SVD keeps even very small singular values, and it still gives a
            // least-squares solution when S is singular.
            if (!(qr.absDeterminant() >= kTinyDifference)) {
                Eigen::JacobiSVD<MatrixXd> svd(S, Eigen::ComputeThinU | Eigen::ComputeThinV);
                svd.setThreshold(0.0);
                solution = svd.solve(rhs);
            } else {
                solution = qr.solve(rhs);
            }
            // S covers the whole list, but only the adjusted cameras take their part of the
            // solution; the constraint cameras keep a zero step.
            w.deltaA.setZero();
            w.deltaA.head(np * _numAdjustedCameras) = solution.head(np * _numAdjustedCameras);
            w.deltaB.setZero();
            // Back-substitution: each free point's step is Vinv * (eb - sum of W transposed *
            // deltaA) over the cameras that see it. It reads deltaA after the constraint cameras
            // were zeroed, so the points follow only camera motion that is really applied. Survey
            // points keep a zero step.
            for (int i = 0; i < _numFreePoints; ++i) {
                VectorXd b = w.eb[std::size_t(i)];
                for (unsigned j = 0; j < w.cameras; ++j) {
                    const int k = w.pairOf(unsigned(i), j);
                    if (k >= 0)
                        b -= w.W[std::size_t(k)].transpose() * w.deltaA.segment(j * np, np);
                }
                w.deltaB.segment(i * pp, pp) = w.Vinv[std::size_t(i)] * b;
            }
            const double E = calculateError(w);
            // A non-finite error, or one above the current error by more than the threshold, refuses.
            if (!(std::isfinite(E) && E <= _error + kConvergenceThreshold)) {
                // After a refusal the inner loop still tries stronger damping, and a step accepted
                // there is applied, but no further linearisation follows.
                done = true;
                w.lambda *= 10.0;
                continue;
            }
            _error = E;
            // A good step lowers the damping, so the next pass starts closer to a plain
            // Gauss-Newton step.
            w.lambda *= 0.1;
            ++_iteration;
            accepted = true;
            break;
        }
        if (accepted) {
            // The accepted step becomes part of the parameters before the deltas are cleared; the
            // other way round it would be lost.
            w.cameraParams += w.deltaA;
            w.pointParams += w.deltaB;
        } else {
            done = true;
        }
        w.deltaA.setZero();
        w.deltaB.setZero();
        // Also stops after a step that was accepted although it raised the error slightly, since
        // the difference is then negative.
        if (e0 - _error < kConvergenceThreshold)
            done = true;
    }
}

// Takes the twelve matrix entries in storage order and leaves 11 parameters. recomposeMatrix()
// fills the entries in the same order, so the index means the same in both.
void ProjectiveBundleAdjuster::decomposeMatrix(unsigned, const Matrix34d& P, double* params, double& scale,
                                               unsigned& index) const
{
    decomposeLargest(P.data(), 12, params, scale, index);
}

Matrix34d ProjectiveBundleAdjuster::recomposeMatrix(unsigned, const double* params, double scale, unsigned index) const
{
    Matrix34d P;
    recomposeLargest(params, 12, scale, index, P.data());
    return P;
}

// Drops w and leaves two parameters, the ratios of x, y and z. A camera that only rotates about
// its centre sees just the direction of a point, so its distance could not be determined.
void NodalBundleAdjuster::decomposeVector(const GvVec4& X, double* params, double& scale, unsigned& index) const
{
    const double values[3] = {X.x, X.y, X.z};
    decomposeLargest(values, 3, params, scale, index);
}

GvVec4 NodalBundleAdjuster::recomposeVector(const double* params, double scale, unsigned index) const
{
    double values[3];
    recomposeLargest(params, 3, scale, index, values);
    // With w = 0 the point is a pure direction, and the fourth column of a camera matrix has no
    // effect on its projection.
    return {float(values[0]), float(values[1]), float(values[2]), 0.0f};
}

// Only the left 3 x 3 block is a parameter source. It is copied into its own matrix so that data()
// runs over nine neighbouring values; eight parameters remain.
void NodalProjectiveBundleAdjuster::decomposeMatrix(unsigned, const Matrix34d& P, double* params, double& scale,
                                                    unsigned& index) const
{
    const Matrix33d block = P.leftCols<3>();
    decomposeLargest(block.data(), 9, params, scale, index);
}

Matrix34d NodalProjectiveBundleAdjuster::recomposeMatrix(unsigned, const double* params, double scale,
                                                         unsigned index) const
{
    Matrix33d block;
    recomposeLargest(params, 9, scale, index, block.data());
    Matrix34d P = Matrix34d::Zero();
    P.leftCols<3>() = block;
    return P;
}

namespace {

// The metric forms: [f], rotation vector, [centre] from a matrix, and the matrix back.
void decomposeMetric(const Matrix34d& P, bool withFocal, bool withCentre, double* params)
{
    // The order written here, focal length if wanted, then rotation, then centre if wanted, is the
    // order in which recomposeMetric() reads. That makes seven parameters with both options and
    // three with neither.
    const ProjectionMatrix split(P);
    int k = 0;
    if (withFocal)
        params[k++] = split.getK()(0, 0);
    const Vector3d omega = ExponentialMap::decomposeCameraRotation(split.getR());
    for (int i = 0; i < 3; ++i)
        params[k++] = omega(i);
    if (withCentre)
        for (int i = 0; i < 3; ++i)
            params[k++] = split.getCentre()(i);
}

// Supplies the conditioned focal length for the chosen mode. Only kFocalOptimised reads it from
// the parameters; the modes that read a camera's matrix see a constant during iterate(), as
// matrices are written back only afterwards.
double focalFor(FocalLengthBundleEnum mode, const Camera& camera, const Scene* scene, const double* params)
{
    switch (mode) {
    case kFocalOptimised:
        return params[0];
    case kFocalRootCamera: {
        const Camera* root = scene ? scene->getRootCamera() : nullptr;
        // Without a root camera the focal length falls back to 1.
        return root ? root->getConditionedProjectionMatrix().getK()(0, 0) : 1.0;
    }
    case kFocalKept:
        return camera.getConditionedProjectionMatrix().getK()(0, 0);
    case kFocalKnown:
        // Converts the focal length to units of half the working box width, whose edges are
        // inclusive: a box from 0 to 719 is 720 wide, so a focal length of 1080 becomes 3.
        return camera.getFocalLength() * 2.0 / double(camera.getWorkingBox().r - camera.getWorkingBox().x + 1);
    }
    return 1.0;
}

Matrix34d recomposeMetric(FocalLengthBundleEnum mode, const Camera& camera, const Scene* scene, const double* params,
                          bool withCentre, double scale, unsigned index, bool nodal)
{
    const double f = focalFor(mode, camera, scene, params);
    // The rotation starts one slot later when the focal length is itself a parameter.
    const double* rest = params + (mode == kFocalOptimised ? 1 : 0);
    const ZkRectI& box = camera.getWorkingBox();
    const double W = double(box.r - box.x + 1), H = double(box.t - box.y + 1);
    Matrix33d K = Matrix33d::Zero();
    K(0, 0) = f;
    // Moves from half widths to half heights: a 720 x 576 box with pixel aspect 1 gives 1.25 * f.
    K(1, 1) = f * camera.getPixelAspect() * W / H;
    K(2, 2) = -1.0;
    const Matrix33d R = ExponentialMap::recomposeRotationMatrix(Vector3d(rest[0], rest[1], rest[2]));
    const Vector3d C = withCentre ? Vector3d(rest[3], rest[4], rest[5]) : Vector3d::Zero();
    Matrix34d P = ProjectionMatrix::metricMatrix(K, R, C);
    // Rescales the matrix so that the entry at index equals scale again, which restores the
    // magnitude and sign that the decomposed matrix had. The index counts along rows: 7 is row 1,
    // column 3 of the full matrix, but row 2, column 1 of the nodal 3 x 3 block.
    const double fixed = nodal ? P(int(index) / 3, int(index) % 3) : P(int(index) / 4, int(index) % 4);
    P *= scale / fixed;
    return P;
}

} // namespace

void MetricBundleAdjuster::decomposeMatrix(unsigned, const Matrix34d& P, double* params, double& scale,
                                           unsigned& index) const
{
    // Only scale and index are wanted from this call; the quotients go to a scratch array, and the
    // real parameters come from decomposeMetric().
    double ignored[12];
    decomposeLargest(P.data(), 12, ignored, scale, index);
    decomposeMetric(P, _focalMode == kFocalOptimised, true, params);
}

Matrix34d MetricBundleAdjuster::recomposeMatrix(unsigned camera, const double* params, double scale,
                                                unsigned index) const
{
    return recomposeMetric(_focalMode, *(*_cameras)[camera], _scene, params, true, scale, index, false);
}

void NodalMetricBundleAdjuster::decomposeMatrix(unsigned, const Matrix34d& P, double* params, double& scale,
                                                unsigned& index) const
{
    const Matrix33d block = P.leftCols<3>();
    double ignored[9];
    decomposeLargest(block.data(), 9, ignored, scale, index);
    decomposeMetric(P, _focalMode == kFocalOptimised, false, params);
}

Matrix34d NodalMetricBundleAdjuster::recomposeMatrix(unsigned camera, const double* params, double scale,
                                                     unsigned index) const
{
    return recomposeMetric(_focalMode, *(*_cameras)[camera], _scene, params, false, scale, index, true);
}

namespace {

// Picks the adjuster from the state: projective or metric, and in each case the nodal form when
// cameraMotion is 0. For metric states the focal choices have a fixed priority: keepFocal wins
// over a known focal length, which wins over a shared one. A projective state ignores keepFocal.
std::unique_ptr<BundleAdjuster> createBundler(const StructureAndMotionState* state, bool keepFocal)
{
    if (!state->metric) {
        if (state->cameraMotion != 0)
            return std::make_unique<ProjectiveBundleAdjuster>();
        return std::make_unique<NodalProjectiveBundleAdjuster>();
    }
    const FocalLengthBundleEnum mode = keepFocal                 ? kFocalKept
                                       : state->knownFocalLength ? kFocalKnown
                                       : state->sharedFocalLength ? kFocalRootCamera
                                                                  : kFocalOptimised;
    if (state->cameraMotion != 0)
        return std::make_unique<MetricBundleAdjuster>(mode);
    return std::make_unique<NodalMetricBundleAdjuster>(mode);
}

// The valid points the cameras observe, each once (marked through its sign-correct flag, which the caller
// clears first): free points, then survey points.
struct CollectedPoints {
    std::vector<Point3D*> free, survey;
};

CollectedPoints collectPoints(const std::vector<Camera*>& cameras)
{
    CollectedPoints collected;
    for (const Camera* camera : cameras) {
        for (Feature* feature : camera->getFeatures()) {
            Point3D* point = feature->getPoint3D();
            if (!point || !point->getIsValid() || point->getSignCorrect())
                continue;
            // Marked as soon as it is taken, so a point seen by several cameras is stored once, at
            // the first camera that observes it.
            point->setSignCorrect(true);
            (point->getIsSurveyPoint() ? collected.survey : collected.free).push_back(point);
        }
    }
    return collected;
}

// Adjusts the first `adjusted` cameras of the list (the rest are constraints) and the collected points;
// with the state's verbose flag, the error after adjustment goes to standard error.
void adjust(StructureAndMotionState* state, bool keepFocal, std::vector<Camera*>& cameras, int adjusted,
            const CollectedPoints& collected, const std::vector<Point3D*>& scenePoints)
{
    // Free points go first, so the number of free points passed to setScene() is the boundary that
    // the adjuster tests indices against.
    std::vector<Point3D*> points = collected.free;
    points.insert(points.end(), collected.survey.begin(), collected.survey.end());
    std::unique_ptr<BundleAdjuster> adjuster = createBundler(state, keepFocal);
    adjuster->setScene(state->scene, &cameras, &points, adjusted, int(collected.free.size()));
    adjuster->optimize();
    if (state->verbose) {
        // Measured over all the points of the scene, not only the adjusted ones, so it compares
        // directly with the figure printed before.
        std::fprintf(stderr, "Reprojection Error After Bundle Adjustment = %.2f\n",
                     state->scene->computeReprojectionError(scenePoints));
        std::fputs("##############################\n", stderr);
    }
}

} // namespace

void BundleAdjust(StructureAndMotionState* state, bool keepFocal)
{
    if (!state || !state->scene)
        return;
    const std::vector<Camera*> cameras(state->scene->getCameras().begin(), state->scene->getCameras().end());
    BundleAdjust(state, cameras, std::vector<Camera*>(), keepFocal);
}

void BundleAdjust(StructureAndMotionState* state, const std::vector<Camera*>& cameras, bool keepFocal)
{
    BundleAdjust(state, cameras, std::vector<Camera*>(), keepFocal);
}

void BundleAdjust(StructureAndMotionState* state, const std::vector<Camera*>& cameras,
                  const std::vector<Camera*>& constraintCameras, bool keepFocal)
{
    if (!state || !state->scene)
        return;
    Scene* scene = state->scene;
    // Clears the visited marks that collectPoints() relies on; a point still marked would be left
    // out of the adjustment.
    for (Point3D* point : scene->getPoints3D())
        point->setSignCorrect(false);
    std::vector<Camera*> list;
    for (Camera* camera : cameras)
        if (camera && camera->getProjectionMatrix().isSet())
            list.push_back(camera);
    // Taken before the constraint cameras are appended, so they fall behind the boundary. The
    // points are collected from the adjusted cameras alone: a constraint camera adds observations
    // of those points but no points of its own.
    const int adjusted = int(list.size());
    const CollectedPoints collected = collectPoints(list);
    // Every scene point leaves with the flag set, whatever it was before the call.
    for (Point3D* point : scene->getPoints3D())
        point->setSignCorrect(true);
    // The search covers the growing list, so a camera that is already adjusted, or named twice as
    // a constraint, is added only once.
    for (Camera* camera : constraintCameras)
        if (camera && camera->getProjectionMatrix().isSet() &&
            std::find(list.begin(), list.end(), camera) == list.end())
            list.push_back(camera);

    const std::vector<Point3D*> scenePoints(scene->getPoints3D().begin(), scene->getPoints3D().end());
    if (state->verbose) {
        std::fputs("##############################\n", stderr);
        std::fprintf(stderr, "Reprojection Error = %.2f\n", scene->computeReprojectionError(scenePoints));
    }
    adjust(state, keepFocal, list, adjusted, collected, scenePoints);
}

// Adjusts a window of cameras around the given one, with others held fixed as constraints. It
// counts shared points twice: first against the given camera's points to find the window, then
// against the window's points to find the constraint cameras.
void SequentialBundleAdjust(StructureAndMotionState* state, Camera* camera, std::set<Camera*> fixedCameras)
{
    using Parameters = StructureAndMotionParameters;
    if (!state || !state->scene || !camera)
        return;
    Scene* scene = state->scene;
    // Shared observations per camera, kept here rather than in the cameras.
    std::unordered_map<const Camera*, int> counts;
    auto countTrackCameras = [&counts](const Point3D* point) {
        if (!point->getFeatureTrack())
            return;
        for (const Feature* feature : point->getFeatureTrack()->getFeatures())
            if (feature->getCamera() && feature->getCamera()->getProjectionMatrix().isSet())
                ++counts[feature->getCamera()];
    };
    for (Point3D* point : scene->getPoints3D())
        point->setSignCorrect(false);

    // The window: the cameras that see nearly every point of the new camera.
    int seen = 0;
    for (const Feature* feature : camera->getFeatures()) {
        const Point3D* point = feature->getPoint3D();
        if (point && point->getIsValid()) {
            ++seen;
            countTrackCameras(point);
        }
    }
    // Truncated, and the comparison below is strict: with 30 valid points the cut is int(28.5) =
    // 28, so a camera needs at least 29 of them. With no valid points the window stays empty and
    // optimize() returns at once.
    const int windowCut = int(float(seen) * Parameters::BA_WINDOW_MATCH_THRESHOLD);
    std::vector<Camera*> list;
    for (Camera* candidate : scene->getCameras())
        if (counts[candidate] > windowCut && !fixedCameras.count(candidate))
            list.push_back(candidate);
    // The same map is used for the second count, so the first one must be gone.
    counts.clear();
    // Fixed before constraint cameras join the list; adjust() takes it as the number of cameras
    // that may move.
    const int windowSize = int(list.size());

    // Constraint cameras: those outside the window that see a good share of the window's points, the
    // best-connected first when there are too many.
    const CollectedPoints collected = collectPoints(list);
    for (const std::vector<Point3D*>* group : {&collected.free, &collected.survey})
        for (const Point3D* point : *group)
            countTrackCameras(point);
    const int pointCount = int(collected.free.size() + collected.survey.size());
    // A much lower bar than for the window: of 30 points a constraint camera must see at least 8.
    // Cameras in fixedCameras may qualify here, as they were barred only from the window.
    const int constraintCut = int(float(pointCount) * Parameters::BA_CONSTRAINT_WINDOW_MATCH_THRESHOLD);
    std::vector<std::pair<int, Camera*>> candidates;
    for (Camera* candidate : scene->getCameras())
        if (counts[candidate] > constraintCut && std::find(list.begin(), list.end(), candidate) == list.end())
            candidates.emplace_back(counts[candidate], candidate);
    for (Point3D* point : scene->getPoints3D())
        point->setSignCorrect(true);
    // Three times the window size, counting the window as at least 3: 2 cameras allow 9, 5 allow
    // 15.
    const std::size_t most = std::size_t(Parameters::BA_CONSTRAINT_WINDOW_MAX_SIZE * float(std::max(windowSize, 3)));
    if (candidates.size() > most) {
        // Ranking works on a copy, so the chosen cameras join in scene order. The cut is the count
        // at zero-based rank most, which exists because there are more candidates than that, and
        // ties with it join too: counts 50, 40, 40, 30 with most = 2 give a cut of 40 and three
        // cameras.
        std::vector<std::pair<int, Camera*>> ranked(candidates);
        std::nth_element(ranked.begin(), ranked.begin() + std::ptrdiff_t(most), ranked.end(), sortDecreasingCameraCount);
        const int cut = ranked[most].first;
        for (const auto& [count, candidate] : candidates)
            if (count >= cut)
                list.push_back(candidate);
    } else {
        for (const auto& entry : candidates)
            list.push_back(entry.second);
    }

    const std::vector<Point3D*> scenePoints(scene->getPoints3D().begin(), scene->getPoints3D().end());
    if (state->verbose) {
        std::fputs("##############################\n", stderr);
        std::fprintf(stderr, "Reprojection Error = %.2f\n", scene->computeReprojectionError(scenePoints));
        std::fprintf(stderr, "Bundle-adjust cameras: %d window: %d points: %d\n", windowSize, int(list.size()), pointCount);
    }
    // keepFocal is false here, so for a metric state the focal mode follows from the state's own
    // flags.
    adjust(state, false, list, windowSize, collected, scenePoints);
}

// Orders by count alone, largest first. Equal counts compare false both ways, which the strict
// ordering of std::nth_element requires.
bool sortDecreasingCameraCount(const std::pair<int, Camera*>& a, const std::pair<int, Camera*>& b)
{
    return a.first > b.first;
}

} // namespace Zelkor::Geomkit
