// The camera solve of a key and the single solve: from the camera input when one is connected, else
// from the matches of the covered keys (robust F, essential matrix with one focal length, a metric
// pair, triangulation and projective bundle adjustment).

#include "zkSolver.h"
#include "zkSolverEffect.h"
#include "zkSolverEffectStore.h"

#include <binoq/zkBinoqPluginBase.h>
#include <binoq/zkPseudoInverse.h>
#include <geometry/zkBundleAdjuster.h>
#include <geometry/zkCamera.h>
#include <geometry/zkFeature.h>
#include <geometry/zkFeatureTrack.h>
#include <geometry/zkFundamentalMatrixCalculator.h>
#include <geometry/zkPoint3D.h>
#include <geometry/zkPoint3DUpdater.h>
#include <geometry/zkProjectionMatrix.h>
#include <geometry/zkScene.h>
#include <geometry/zkStructureAndMotionParameters.h>

#include <Eigen/LU>
#include <Eigen/SVD>

#include <cmath>
#include <string>

namespace Zelkor::Binoq {

namespace {

using Geomkit::StructureAndMotionParameters;

// Below this, the fourth component of a homogeneous camera centre leaves the centre undefined (2^-124).
constexpr double kCentreTolerance = 4.70197740328915e-38;
// Camera centres closer than this coincide.
constexpr double kCoincidenceTolerance = 1e-6;
// Seven matches are the fewest that determine a fundamental matrix, which has seven degrees of
// freedom.
constexpr std::size_t kMinimumMatches = 7;

template <class M> bool allFinite(const M& m)
{
    return m.allFinite();
}

// The world frame's rotation before bundle adjustment: one radian about the diagonal axis, so that no
// camera axis lies along a world axis.
Matrix44d worldRotation()
{
    // 1/sqrt(3), so the vector (c, c, c) has length 1, and in the exponential map the length is
    // the angle: 3 * 0.57735^2 = 1.
    const double c = 0.5773502691896258;
    Matrix44d H = Matrix44d::Identity();
    H.topLeftCorner<3, 3>() = Geomkit::ExponentialMap::recomposeRotationMatrix(Vector3d(c, c, c));
    return H;
}

// P H^+ divided by its Frobenius norm.
Matrix34d rotatedProjection(const Matrix34d& P, const MatrixXd& inverseH)
{
    // Moving the world by H and the camera by its inverse cancels out, P H^-1 (H X) = P X, so
    // images do not change. The norm can be divided out because a projection matrix is defined
    // only up to scale.
    const Matrix34d rotated = P * inverseH;
    return rotated / rotated.norm();
}

} // namespace

// Reads the connected cameras of both views at the frame and refuses a pair that cannot serve as a
// stereo rig, telling the user why. The outputs are written before the centres are checked, so
// after a false return they may hold unusable matrices and must be ignored.
bool B_SolverEffect::getConditionedCameraProjection(Matrix34d& left, Matrix34d& right, int frame)
{
    int leftView = 0;
    int rightView = 0;
    if (!GetViewPairFromKnob(_node, leftView, rightView))
        return false;
    Zelkor::Support::ZYK::CameraProjection leftRecord;
    Zelkor::Support::ZYK::CameraProjection rightRecord;
    if (!_node->fetchCamera(leftRecord, 0, 2, double(frame), leftView, false) ||
        !_node->fetchCamera(rightRecord, 0, 2, double(frame), rightView, false)) {
        _node->sendUserMessageBox("Please check a valid Camera is connected to B_Solver.",
                                  Zelkor::Support::ZYK::kMessageError);
        return false;
    }
    left = leftRecord.conditionedProjection;
    right = rightRecord.conditionedProjection;
    const Vector4d leftCentre = Geomkit::ProjectionMatrix::extractCentreFromMatrix(left);
    const Vector4d rightCentre = Geomkit::ProjectionMatrix::extractCentreFromMatrix(right);
    // Written as !(x >= limit) rather than x < limit so that a NaN component also fails.
    if (!(std::abs(leftCentre(3)) >= kCentreTolerance) || !(std::abs(rightCentre(3)) >= kCentreTolerance)) {
        _node->sendUserMessageBox("Please check the Camera input to B_Solver. The camera centres are undefined.",
                                  Zelkor::Support::ZYK::kMessageError);
        return false;
    }
    // The centres are homogeneous, so each must be divided by its fourth component before they can
    // be compared: (2, 0, 0, 2) and (1, 0, 0, 1) are both the point (1, 0, 0) and count as
    // coincident.
    const Vector3d between = leftCentre.head<3>() / leftCentre(3) - rightCentre.head<3>() / rightCentre(3);
    if (!(between.norm() >= kCoincidenceTolerance)) {
        _node->sendUserMessageBox("Please check the Camera input to B_Solver. The cameras are coincident but should "
                                  "form a stereo pair.",
                                  Zelkor::Support::ZYK::kMessageError);
        return false;
    }
    return true;
}

// Works in a scratch scene whose cameras stand for the two views at the node's current frame,
// whichever keys the solve covers. The results are copied into the solve before the scene goes out
// of scope. A false return leaves the solve reset, including any fundamental matrix written before
// the failure.
bool B_SolverEffect::calculateCameraData(FundamentalMatrixSolve* solve)
{
    solve->reset();
    int leftView = 0;
    int rightView = 0;
    if (solve->cameraMatches.empty() || !GetViewPairFromKnob(_node, leftView, rightView))
        return false;
    // createKeyCamera() throws when the Source has no image; the wrapper turns that into an error
    // message and a false result.
    const bool solved = reportingFailures([&] {
        const double time = double(B_Solver::frameOf(_node->getFrame()));
        Geomkit::Scene scratch;
        Geomkit::Camera* left = createKeyCamera(scratch, leftView, int(time), 1.0f);
        Geomkit::Camera* right = createKeyCamera(scratch, rightView, int(time), 1.0f);
        left->setKeyframeCamera(true);
        right->setKeyframeCamera(true);
        scratch.setRootCamera(left);

        const bool solvedPair = _node->getIsCameraConnected() ? solveFromCameras(solve, left, right)
                                                               : solveFromMatches(solve, scratch, left, right);
        // The helpers set the conditioned matrices, while the solve stores what
        // getProjectionMatrix() gives for the same cameras.
        const Matrix34d& leftCamera = left->getProjectionMatrix().getMatrix();
        const Matrix34d& rightCamera = right->getProjectionMatrix().getMatrix();
        // Nothing non-finite is ever stored: a degenerate solve is a failed one.
        if (!solvedPair || !allFinite(leftCamera) || !allFinite(rightCamera) ||
            !allFinite(solve->fundamentalMatrix.getMatrix()))
            return false;
        solve->leftCamera = leftCamera;
        solve->rightCamera = rightCamera;
        solve->solved = true;
        return true;
    });
    if (!solved)
        solve->reset();
    return solved;
}

// Averages the camera pairs of the covered keys into one rig with the left camera at the origin.
// The caller has already refused an empty list, so the division by the count is defined. One key
// without a usable pair fails the whole solve.
bool B_SolverEffect::solveFromCameras(FundamentalMatrixSolve* solve, Geomkit::Camera* left, Geomkit::Camera* right)
{
    Matrix33d leftIntrinsics = Matrix33d::Zero();
    Matrix33d rightIntrinsics = Matrix33d::Zero();
    Matrix33d rotation = Matrix33d::Zero();
    Vector3d translation = Vector3d::Zero();
    for (const CameraFeatureMatch* record : solve->cameraMatches) {
        Matrix34d leftProjection;
        Matrix34d rightProjection;
        if (!getConditionedCameraProjection(leftProjection, rightProjection, record->frame))
            return false;
        const Geomkit::ProjectionMatrix leftSplit(leftProjection);
        const Geomkit::ProjectionMatrix rightSplit(rightProjection);
        // Pose of the right camera relative to the left: from xl = Rl X + tl and xr = Rr X + tr
        // follows xr = R xl + (tr - R tl), with R = Rr Rl^T. Taking the relative pose first lets
        // keys of a moving rig be averaged, since the rig's own motion drops out.
        const Matrix33d relative = rightSplit.getR() * leftSplit.getR().transpose();
        leftIntrinsics += leftSplit.getK();
        rightIntrinsics += rightSplit.getK();
        rotation += relative;
        translation += Vector3d(rightSplit.getT()) - relative * Vector3d(leftSplit.getT());
    }
    const double n = double(solve->cameraMatches.size());
    leftIntrinsics /= n;
    rightIntrinsics /= n;
    rotation /= n;
    translation /= n;
    // A mean of rotations is in general no rotation: turns of +10 and -10 degrees about one axis
    // average to a matrix with 0.985 on the diagonal instead of 1. It has to be orthonormalised
    // before its transpose can serve as its inverse in the next step.
    Geomkit::ExponentialMap::orthonormalizeRotationMatrix(rotation);
    // With R the identity and t = (-1, 0, 0) the right camera's centre is (1, 0, 0).
    const Vector3d centre = -rotation.transpose() * translation;

    // The left camera is [K | 0], the frame in which the relative rotation and centre above are
    // expressed.
    Matrix34d leftProjection = Matrix34d::Zero();
    leftProjection.leftCols<3>() = leftIntrinsics;
    const Matrix34d rightProjection = Geomkit::ProjectionMatrix::metricMatrix(rightIntrinsics, rotation, centre);
    solve->fundamentalMatrix.set(Geomkit::ProjectionMatrix(leftProjection), Geomkit::ProjectionMatrix(rightProjection));
    left->setConditionedProjectionMatrix(leftProjection);
    right->setConditionedProjectionMatrix(rightProjection);
    return true;
}

// Estimates the pair from the matches alone, each stage starting from the previous one's result
// and returning false when that is unusable. Only the solve's fundamental matrix and the two
// cameras are written; the caller reads the cameras back.
bool B_SolverEffect::solveFromMatches(FundamentalMatrixSolve* solve, Geomkit::Scene& scene, Geomkit::Camera* left,
                                      Geomkit::Camera* right)
{
    // Matches of all covered keys are pooled, so keys with few matches each can still reach the
    // minimum together. The pointers stay owned by their records.
    std::vector<Geomkit::FeatureMatch*> matches;
    for (const CameraFeatureMatch* record : solve->cameraMatches)
        matches.insert(matches.end(), record->featureMatches.begin(), record->featureMatches.end());
    if (matches.size() < kMinimumMatches)
        return false;

    // The robust fundamental matrix: a failed estimate fails the solve.
    Geomkit::FundamentalMatrix F(Matrix33d::Identity());
    std::vector<Geomkit::FeatureMatch*> inliers;
    Geomkit::FundamentalMatrixCalculator calculator;
    calculator.sampleCount = StructureAndMotionParameters::F_MAPSAC_ITERATIONS;
    calculator.threshold = double(16.0f * StructureAndMotionParameters::SQR_DISTANCE_THRESHOLD);
    calculator.interruptor = _node->getInterruptor();
    calculator.setFeatureMatches(&matches);
    calculator.inlierMatches = &inliers;
    if (!calculator.calculateFundamentalMatrix(F) || !allFinite(F.getMatrix()))
        return false;

    // One focal length for both views, in conditioned units: it must be a real, positive length.
    const ZkRectI& box = left->getWorkingBox();
    // The box includes its last column and row, hence the + 1: x 0 to 1919 and y 0 to 1079 give
    // 1920 / 1080 = 1.778. The left view's aspect is used for both views.
    const double aspect = double(box.r - box.x + 1) / double(box.t - box.y + 1);
    Matrix33d E = Matrix33d::Zero();
    double focal = 0.0;
    F.getEssentialMatrixConstantFocalLength(E, focal, aspect);
    if (!std::isfinite(focal) || !(focal > 0.0) || !allFinite(E))
        return false;

    // The relative pose from E: the rotation whose diagonal is positive, the right camera on the +x side.
    const Eigen::JacobiSVD<Matrix33d> svd(E, Eigen::ComputeFullU | Eigen::ComputeFullV);
    const Matrix33d& U = svd.matrixU();
    const Matrix33d& V = svd.matrixV();
    Matrix33d W1;
    W1 << 0, -1, 0, 1, 0, 0, 0, 0, 1;
    Matrix33d W2;
    W2 << 0, 1, 0, -1, 0, 0, 0, 0, 1;
    // W1 and W2 are quarter turns about z in opposite directions; they give the two rotations
    // compatible with E.
    Matrix33d R1 = U * W1 * V.transpose();
    Matrix33d R2 = U * W2 * V.transpose();
    // U or V may come out of the SVD as a reflection. Negating a 3x3 matrix flips the sign of its
    // determinant, which makes the candidate a proper rotation.
    if (R1.determinant() < 0.0)
        R1 = -R1;
    if (R2.determinant() < 0.0)
        R2 = -R2;
    // R2 is taken without a test of its own whenever R1 has a diagonal entry that is not positive.
    const Matrix33d R = (R1(0, 0) > 0.0 && R1(1, 1) > 0.0 && R1(2, 2) > 0.0) ? R1 : R2;
    // The singular values are sorted in decreasing order, so the last column of U is the direction
    // of translation. It has unit length and an unknown sign: the baseline is 1 by convention, and
    // the sign is settled by the centre's x below.
    const Vector3d t = U.col(2);
    Vector3d centre = -R.transpose() * t;
    if (centre(0) < 0.0)
        centre = R.transpose() * t;

    // Conditioned y is measured against the height, so the same focal length is larger there:
    // focal 2 at aspect 1.778 gives 3.556. The -1 makes the camera look along -z: a point (1, 0,
    // -4) maps to (2, 0, 4), which is x = 0.5.
    Matrix33d K = Matrix33d::Zero();
    K(0, 0) = focal;
    K(1, 1) = focal * aspect;
    K(2, 2) = -1.0;
    const MatrixXd inverseH = Numerics::PseudoInverse(MatrixXd(worldRotation()));
    const Matrix34d leftProjection = rotatedProjection(
        Geomkit::ProjectionMatrix::metricMatrix(K, Matrix33d::Identity(), Vector3d::Zero()), inverseH);
    const Matrix34d rightProjection =
        rotatedProjection(Geomkit::ProjectionMatrix::metricMatrix(K, R, centre), inverseH);
    left->setConditionedProjectionMatrix(leftProjection);
    right->setConditionedProjectionMatrix(rightProjection);

    // Points of every match (inliers and outliers alike), then a projective adjustment of the pair.
    Geomkit::Point3DUpdater updater(StructureAndMotionParameters::PMODEL_SQR_DISTANCE_THRESHOLD);
    // New features are made on the scratch cameras, so the adjustment works on copies and not on
    // the features of the stored matches. A match that cannot be triangulated keeps its track but
    // gets no 3D point.
    for (const Geomkit::FeatureMatch* match : matches) {
        Geomkit::Feature* leftFeature = addFeatureAt(left, match->first->getPosition());
        Geomkit::Feature* rightFeature = addFeatureAt(right, match->second->getPosition());
        auto* track = new Geomkit::FeatureTrack;
        track->addFeature(leftFeature, 1.0f);
        track->addFeature(rightFeature, 1.0f);
        scene.addFeatureTrack(track);
        if (updater.triangulatePoint3D(rightFeature, right->getConditionedProjectionMatrix().getMatrix(), false))
            scene.addPoint3D(new Geomkit::Point3D(track, updater.getPosition()));
    }
    Geomkit::StructureAndMotionState state;
    state.sharedFocalLength = true;
    state.cameraMotion = 1;
    state.scene = &scene;
    Geomkit::BundleAdjust(&state, true);

    const Matrix34d& adjustedLeft = left->getConditionedProjectionMatrix().getMatrix();
    const Matrix34d& adjustedRight = right->getConditionedProjectionMatrix().getMatrix();
    if (!allFinite(adjustedLeft) || !allFinite(adjustedRight))
        return false;
    // Recomputed from the adjusted cameras, not taken from the robust estimate, so that the stored
    // matrix and the stored cameras describe the same geometry.
    solve->fundamentalMatrix.set(left->getConditionedProjectionMatrix(), right->getConditionedProjectionMatrix());
    return true;
}

} // namespace Zelkor::Binoq
