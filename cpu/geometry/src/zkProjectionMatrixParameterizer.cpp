#include "geometry/zkProjectionMatrixParameterizer.h"

#include "geometry/zkCamera.h"
#include "geometry/zkProjectionMatrix.h"

#include <Eigen/LU>

#include <cfloat>

namespace Zelkor::Geomkit {

namespace {

// Which parts the metric types carry.
struct Carried {
    // nodal places the centre at the origin. Without centre and nodal, the centre stays where the
    // constructor found it.
    bool intrinsics, focal, rotation, centre, nodal;
};

// The parts must add up to the length in getNumberParameters: intrinsics count 5, focal 1,
// rotation and centre 3 each. Type 4 has focal, rotation and centre, so 7.
Carried carriedBy(int type)
{
    switch (type) {
    case 2: return {true, false, true, true, false};
    case 3: return {true, false, true, false, false};
    case 4: return {false, true, true, true, false};
    case 5: return {false, true, true, false, false};
    case 6: return {false, true, true, false, true};
    case 7: return {false, true, false, true, false};
    case 8: return {false, true, false, false, false};
    case 9: return {false, false, true, true, false};
    case 10: return {false, false, true, false, false};
    case 11: return {false, false, true, false, true};
    case 12: return {false, false, false, true, false};
    default: return {false, false, false, false, false};
    }
}

double widthOf(const Camera& camera)
{
    // Both edges belong to the box, hence the added 1: from 0 to 1919 the width is 1920.
    return double(camera.getWorkingBox().r - camera.getWorkingBox().x + 1);
}

} // namespace

ProjectionMatrixParameterizer::ProjectionMatrixParameterizer(int cameraType, const Camera& camera,
                                                             FocalLengthBundleEnum focalMode, const Camera* rootCamera)
    : _type(cameraType)
{
    const ZkRectI& box = camera.getWorkingBox();
    _boxAspect = widthOf(camera) / double(box.t - box.y + 1);
    _pixelAspect = camera.getPixelAspect();
    _camera = split(camera.getConditionedProjectionMatrix().getMatrix());
    // _focal is used by types that do not carry a focal value. The camera's own value stands
    // unless the mode selects the root camera, and it also stands when that mode comes without
    // one. A known focal length is rescaled by half the width: 960 at width 1920 becomes 1.0.
    _focal = _camera.K(0, 0);
    if (focalMode == kFocalRootCamera && rootCamera)
        _focal = split(rootCamera->getConditionedProjectionMatrix().getMatrix()).K(0, 0);
    else if (focalMode == kFocalKnown)
        _focal = camera.getFocalLength() * 2.0 / widthOf(camera);
}

int ProjectionMatrixParameterizer::getCameraType(const StructureAndMotionState& state, bool keepFocal)
{
    const bool nodal = state.cameraMotion == 0;
    if (!state.metric)
        return nodal ? 1 : 0;
    // The focal value becomes a parameter if it is neither kept, known nor shared; otherwise types
    // 9 and 11 leave it at _focal.
    const bool focalOptimised = !keepFocal && !state.knownFocalLength && !state.sharedFocalLength;
    if (focalOptimised)
        return nodal ? 6 : 4;
    return nodal ? 11 : 9;
}

int ProjectionMatrixParameterizer::getNumberParameters(int cameraType)
{
    static constexpr int kLengths[kCameraTypes] = {12, 9, 11, 8, 7, 4, 4, 4, 1, 6, 3, 3, 3, 0};
    return cameraType >= 0 && cameraType < kCameraTypes ? kLengths[cameraType] : 0;
}

// The rotation comes back as an axis-angle vector, with a reflected R negated first, so the parts
// describe P up to scale and sign.
ProjectionMatrixParameterizer::Metric ProjectionMatrixParameterizer::split(const Matrix34d& P)
{
    const ProjectionMatrix decomposed(P);
    const VectorXd& C = decomposed.getCentre();
    return {decomposed.getK(), ExponentialMap::decomposeCameraRotation(decomposed.getR()), Vector3d(C(0), C(1), C(2))};
}

Matrix33d ProjectionMatrixParameterizer::focalOnlyK(double focal) const
{
    Matrix33d K = Matrix33d::Zero();
    K(0, 0) = focal;
    // The vertical entry follows from the horizontal one: focal 2, pixel aspect 1 and a 1920 x
    // 1080 box give 3.5556. Skew and principal point are zero.
    K(1, 1) = focal * _pixelAspect * _boxAspect;
    K(2, 2) = -1.0;
    return K;
}

VectorXd ProjectionMatrixParameterizer::decomposeProjectionMatrix(const Matrix34d& P) const
{
    VectorXd parameters(getNumberParameters());
    if (_type == 0) {
        for (int i = 0; i < 12; ++i)
            parameters(i) = P(i / 4, i % 4);
        return parameters;
    }
    // Keeps the left 3x3 block; the fourth column is dropped and comes back as zero when
    // recomposing.
    if (_type == 1) {
        for (int i = 0; i < 9; ++i)
            parameters(i) = P(i / 3, i % 3);
        return parameters;
    }
    const Carried carried = carriedBy(_type);
    const Metric metric = split(P);
    int k = 0;
    // The five free entries of the upper triangle. K(2, 2) is left out because it is fixed at -1.
    if (carried.intrinsics)
        for (auto [r, c] : {std::pair{0, 0}, {0, 1}, {0, 2}, {1, 1}, {1, 2}})
            parameters(k++) = metric.K(r, c);
    if (carried.focal)
        parameters(k++) = metric.K(0, 0);
    if (carried.rotation)
        for (int i = 0; i < 3; ++i)
            parameters(k++) = metric.rotation(i);
    if (carried.centre && !carried.nodal)
        for (int i = 0; i < 3; ++i)
            parameters(k++) = metric.centre(i);
    return parameters;
}

ProjectionMatrixParameterizer::Metric ProjectionMatrixParameterizer::metricOf(const VectorXd& parameters) const
{
    const Carried carried = carriedBy(_type);
    // Starts from the stored parts and overwrites those the type carries. For type 9 the focal
    // stays at _focal, parameters 0 to 2 are the rotation and 3 to 5 the centre.
    Metric metric{focalOnlyK(_focal), _camera.rotation, carried.nodal ? Vector3d::Zero() : _camera.centre};
    int k = 0;
    if (carried.intrinsics) {
        metric.K << parameters(0), parameters(1), parameters(2), 0.0, parameters(3), parameters(4), 0.0, 0.0, -1.0;
        k = 5;
    }
    if (carried.focal)
        metric.K = focalOnlyK(parameters(k++));
    if (carried.rotation) {
        metric.rotation = Vector3d(parameters(k), parameters(k + 1), parameters(k + 2));
        k += 3;
    }
    if (carried.centre && !carried.nodal)
        metric.centre = Vector3d(parameters(k), parameters(k + 1), parameters(k + 2));
    return metric;
}

// For metric types the result matches the decomposed matrix up to scale, and parts the type does
// not carry come from the constructor's camera.
Matrix34d ProjectionMatrixParameterizer::recomposeProjectionMatrix(const VectorXd& parameters) const
{
    Matrix34d P = Matrix34d::Zero();
    if (_type == 0) {
        for (int i = 0; i < 12; ++i)
            P(i / 4, i % 4) = parameters(i);
        return P;
    }
    if (_type == 1) {
        for (int i = 0; i < 9; ++i)
            P(i / 3, i % 3) = parameters(i);
        return P;
    }
    const Metric metric = metricOf(parameters);
    return ProjectionMatrix::metricMatrix(metric.K, ExponentialMap::recomposeRotationMatrix(metric.rotation), metric.centre);
}

Matrix34d ProjectionMatrixParameterizer::recomposeExtrinsicsMatrix(const VectorXd& parameters) const
{
    // Raw matrix entries hold no separate rotation or centre, so types 0 and 1 answer with the
    // constructor's camera and ignore the parameters.
    const Metric metric = _type <= 1 ? _camera : metricOf(parameters);
    Matrix34d Rt;
    const Matrix33d R = ExponentialMap::recomposeRotationMatrix(metric.rotation);
    Rt.leftCols<3>() = R;
    Rt.col(3) = -R * metric.centre;
    return Rt;
}

// Sums the squared deviations of K from plain intrinsics: skew, principal point offset and
// relative aspect error. A matrix from focalOnlyK scores about 0; skew 0.1 with x0 = 0.2 scores
// 0.05.
float ProjectionMatrixParameterizer::calculateMetricError(const Matrix33d& K) const
{
    const float k22 = float(-K(2, 2));
    // Neither ratio below exists in these cases, so the largest float marks K as worst possible.
    if (k22 == 0.0f || K(0, 0) == 0.0)
        return FLT_MAX;
    const float skew = float(K(0, 1)) / k22, x0 = float(K(0, 2)) / k22, y0 = float(K(1, 2)) / k22;
    const float aspect = float(K(1, 1) / (K(0, 0) * _pixelAspect * _boxAspect)) - 1.0f;
    return skew * skew + x0 * x0 + y0 * y0 + aspect * aspect;
}

} // namespace Zelkor::Geomkit
