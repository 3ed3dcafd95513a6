/*
 * Keeps a camera's links to other cameras, its features, its projection in two coordinate frames,
 * and the switch between distorted and undistorted feature positions. The pixel and conditioned
 * projections are set as a pair, so whichever form a caller supplies, the other is derived from
 * the working box. propagateSign then uses the conditioned form to give points and neighbouring
 * cameras consistent signs, and the behind-camera tests read depth from the same matrix. The
 * working box has inclusive corners, so its sizes are computed as far edge minus near edge plus
 * one. Saved distorted positions double as the flag that the features are currently undistorted.
 */
#include "geometry/zkCamera.h"

#include "geometry/zkFeature.h"
#include "geometry/zkFeatureTrack.h"
#include "geometry/zkLensDistortion.h"
#include "geometry/zkPoint3D.h"

#include <algorithm>

namespace Zelkor::Geomkit {

namespace {

void eraseFirst(std::vector<Camera*>& list, const Camera* camera)
{
    const auto at = std::find(list.begin(), list.end(), camera);
    if (at != list.end())
        list.erase(at);
}

void eraseAll(std::vector<Camera*>& list, const Camera* camera)
{
    list.erase(std::remove(list.begin(), list.end(), camera), list.end());
}

} // namespace

Camera::Camera(int view, double frame, const ZkRectI& workingBox, double workingScale, double pixelAspect)
    : _view(view), _frame(frame), _workingScale(workingScale), _workingBox(workingBox), _pixelAspect(pixelAspect)
{
}

// A match is stored at both ends: in _matchedCameras of one camera and in _listedBy of the other.
// Both lists are walked here so that no surviving camera keeps a pointer to this one.
Camera::~Camera()
{
    for (Camera* other : _matchedCameras) {
        eraseAll(other->_matchedCameras, this);
        eraseAll(other->_listedBy, this);
    }
    for (Camera* other : _listedBy) {
        eraseAll(other->_matchedCameras, this);
        eraseAll(other->_listedBy, this);
    }
}

void Camera::deleteFeature(Feature* feature)
{
    const auto at = std::find(_features.begin(), _features.end(), feature);
    if (at == _features.end())
        return;
    _features.erase(at);
    delete feature;
}

// Compacts in place: the write cursor never passes the read cursor, so survivors keep their order
// and no second list is needed.
void Camera::removeUntrackedFeatures()
{
    auto kept = _features.begin();
    for (Feature* feature : _features) {
        if (feature->hasFeatureTrack())
            *kept++ = feature;
        else
            delete feature;
    }
    _features.erase(kept, _features.end());
}

void Camera::scaleFeatures(float factor)
{
    for (Feature* feature : _features)
        feature->setPosition(feature->getPosition() * factor);
}

// A match is one-directional: this camera lists the other, which only records who lists it. Null
// and repeated cameras are ignored, so one entry per pair is enough for removeCameraMatch to
// erase.
void Camera::addCameraMatch(Camera* camera)
{
    if (!camera || hasCameraMatch(camera))
        return;
    _matchedCameras.push_back(camera);
    camera->_listedBy.push_back(this);
}

bool Camera::hasCameraMatch(const Camera* camera) const
{
    return std::find(_matchedCameras.begin(), _matchedCameras.end(), camera) != _matchedCameras.end();
}

void Camera::removeCameraMatch(const Camera* camera)
{
    if (!hasCameraMatch(camera))
        return;
    eraseFirst(_matchedCameras, camera);
    eraseFirst(const_cast<Camera*>(camera)->_listedBy, this);
}

// Maps the box to the range -1 to 1 on both axes, including the box origin. With x = 0 and r = 99,
// w is 100, so pixel position 0 goes to -1, 50 to 0 and 100 to 1.
Matrix33d Camera::getFeatureScalingMatrix() const
{
    const double w = double(float(_workingBox.r - _workingBox.x + 1));
    const double h = double(float(_workingBox.t - _workingBox.y + 1));
    Matrix33d n;
    n << 2.0 / w, 0.0, -(_workingBox.x + _workingBox.r + 1) / w, 0.0, 2.0 / h,
        -(_workingBox.y + _workingBox.t + 1) / h, 0.0, 0.0, 1.0;
    return n;
}

Matrix33d Camera::getConditionedIntrinsics() const
{
    const double w = double(_workingBox.r - _workingBox.x + 1);
    const double h = double(_workingBox.t - _workingBox.y + 1);
    Matrix33d k = Matrix33d::Zero();
    k(0, 0) = 2.0 * _focalLength / w;
    // The w / h factor turns the division by w into one by h. With w = 200, h = 100, focal length
    // 100 and aspect 1, the x entry is 1 and the y entry is 2.
    k(1, 1) = _pixelAspect * (w / h) * 2.0 * _focalLength / w;
    // The negative entry gives points with negative camera-space z a positive third coordinate,
    // the sign that getIsBehindCamera counts as in front.
    k(2, 2) = -1.0;
    return k;
}

void Camera::setProjectionMatrix(const Matrix34d& pixelProjection)
{
    const double w = double(_workingBox.r - _workingBox.x + 1);
    const double h = double(_workingBox.t - _workingBox.y + 1);
    Matrix33d n;
    // The fixed offset of -1 assumes pixel coordinates that start at zero, which is how
    // setWorkingImageFrom lays out the box.
    n << 2.0 / w, 0.0, -1.0, 0.0, 2.0 / h, -1.0, 0.0, 0.0, 1.0;
    _projection.set(pixelProjection);
    _conditionedProjection.set(n * pixelProjection);
}

void Camera::setConditionedProjectionMatrix(const Matrix34d& conditionedProjection)
{
    const double w = double(_workingBox.r - _workingBox.x + 1);
    const double h = double(_workingBox.t - _workingBox.y + 1);
    Matrix33d inverse;
    // Exact inverse of the scaling in setProjectionMatrix: -1 returns to 0 and 1 returns to w or
    // h. The two matrices must change together.
    inverse << w / 2.0, 0.0, w / 2.0, 0.0, h / 2.0, h / 2.0, 0.0, 0.0, 1.0;
    _conditionedProjection.set(conditionedProjection);
    _projection.set(inverse * conditionedProjection);
}

void Camera::resetProjections()
{
    _projection.reset();
    _conditionedProjection.reset();
    // Without clearing this flag, propagateSign would skip the camera after it receives a new
    // projection.
    _signFixed = false;
}

bool Camera::getIsBehindCamera(const GvVec4& X) const
{
    const Vector4d x(X.x, X.y, X.z, X.w);
    double d = _conditionedProjection.getMatrix().row(2).dot(x);
    // X and -X are the same homogeneous point, so a negative w flips the depth sign to make the
    // answer independent of the stored scale.
    if (X.w < 0.0f)
        d = -d;
    return d < 0.0;
}

// Majority vote over the features that have a point. A tie, or no points at all, counts as in
// front.
bool Camera::getIsBehindCamera() const
{
    int behind = 0, front = 0;
    for (const Feature* feature : _features) {
        const Point3D* point = feature->getPoint3D();
        if (!point)
            continue;
        (getIsBehindCamera(point->getPosition()) ? behind : front)++;
    }
    return behind > front;
}

namespace {

// Compares the projected homogeneous vector with the observed image ray. A negative result means
// the two point in opposite directions, so either the point or the camera matrix carries the wrong
// sign.
double signTest(const Camera* camera, const Feature* feature, const Vector4d& X)
{
    const GvVec2& c = feature->getConditionedPosition();
    const Vector3d projected = camera->getConditionedProjectionMatrix().getMatrix() * X;
    return Vector3d(c.x, c.y, 1.0).dot(projected);
}

} // namespace

// Takes this camera's sign as the reference, corrects the points it sees, then corrects the other
// cameras through those points. Negating a homogeneous point or a projection leaves its image
// position unchanged, so only the sign convention moves. Points already marked correct are neither
// changed nor used to reach further cameras.
void Camera::propagateSign()
{
    // An explicit work list instead of the mutual recursion between cameras and points: each point and
    // camera is visited once, and a long chain cannot exhaust the stack.
    std::vector<Camera*> cameras{this};
    while (!cameras.empty()) {
        Camera* camera = cameras.back();
        cameras.pop_back();
        for (Feature* feature : camera->_features) {
            Point3D* point = feature->getPoint3D();
            if (!point || !point->getIsValid() || point->getSignCorrect())
                continue;
            Vector4d X = point->getPositionAsVector();
            if (signTest(camera, feature, X) < 0.0) {
                const GvVec4& p = point->getPosition();
                point->setPosition(GvVec4(-p.x, -p.y, -p.z, -p.w));
                // The local copy must follow the flip, because the cameras below are tested
                // against the corrected point.
                X = -X;
            }
            point->setSignCorrect(true);
            for (Feature* seen : point->getFeatureTrack()->getFeatures()) {
                Camera* other = seen->getCamera();
                if (!other || other->_signFixed || !other->_projection.isSet())
                    continue;
                if (signTest(other, seen, X) < 0.0)
                    other->setConditionedProjectionMatrix(-other->_conditionedProjection.getMatrix());
                other->_signFixed = true;
                cameras.push_back(other);
            }
        }
    }
}

namespace {

LensDistortion::LensDistortionHandler handlerFor(const Camera& camera, const LensDistortion::LensModel& model)
{
    const ZkRectI& box = camera.getWorkingBox();
    return {model, LensDistortion::NormalisationParams::forBox(float(box.r - box.x + 1), float(box.t - box.y + 1),
                                                               camera.getPixelAspect())};
}

} // namespace

GvVec2 Camera::getUndistortedPosition(const Feature* feature, const LensDistortion::LensModel& model) const
{
    // Saved positions mean that the features already hold undistorted coordinates, and
    // undistorting again would apply the model twice.
    if (!_distortedPositions.empty() || model.isAllZero())
        return feature->getPosition();
    return handlerFor(*this, model).undistort(feature->getPosition());
}

GvVec2 Camera::getDistortedPosition(const GvVec2& position, const LensDistortion::LensModel& model) const
{
    if (model.isAllZero())
        return position;
    return LensDistortion::DisplacementCalculator(handlerFor(*this, model), 5).distortPoint(position);
}

// Saves each original position by index before replacing it. Returns false when nothing is done,
// either because positions are already saved or because the model is all zero.
bool Camera::undistortFeatures(const LensDistortion::LensModel& model)
{
    if (!_distortedPositions.empty() || model.isAllZero())
        return false;
    const LensDistortion::LensDistortionHandler handler = handlerFor(*this, model);
    _distortedPositions.resize(_features.size());
    for (std::size_t i = 0; i < _features.size(); ++i) {
        _distortedPositions[i] = _features[i]->getPosition();
        _features[i]->setPosition(handler.undistort(_distortedPositions[i]));
    }
    return true;
}

// Puts back the saved values rather than recomputing them, so no rounding error builds up.
// Positions are paired by index, so features must keep their order and number in between; a
// different count is refused.
bool Camera::restoreDistortedFeatures()
{
    if (_distortedPositions.size() != _features.size())
        return false;
    for (std::size_t i = 0; i < _features.size(); ++i)
        _features[i]->setPosition(_distortedPositions[i]);
    _distortedPositions.clear();
    return true;
}

} // namespace Zelkor::Geomkit
