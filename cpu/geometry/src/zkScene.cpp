/*
 * Holds the cameras, feature tracks, 3D points and survey points of a reconstruction, deletes
 * them, and measures how far the points reproject from the observed features. Features hang on
 * cameras and are deleted through them, while a track links the features of several cameras to one
 * point. Deleting therefore starts at a track: its links are copied, the track goes, then its
 * features and its point. The error methods walk from point to track to feature to camera, or from
 * camera to feature to point, and gather squared distances in one accumulator. They need
 * projections set on the cameras, so resetting the solve leaves them nothing to measure until new
 * ones are set.
 */
#include "geometry/zkScene.h"

#include "geometry/zkCamera.h"
#include "geometry/zkFeature.h"
#include "geometry/zkFeatureTrack.h"
#include "geometry/zkPoint3D.h"
#include "geometry/zkStructureAndMotionParameters.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace Zelkor::Geomkit {

using Parameters = StructureAndMotionParameters;

namespace {

// The element is only compared by address until it is found, so a pointer that is not in the list
// is neither followed nor deleted, and the answer is false.
template <class T> bool eraseAndDelete(Pointainer<T>& list, T* element)
{
    const auto at = std::find(list.begin(), list.end(), element);
    if (at == list.end())
        return false;
    // Erased before the delete, so the list holds no dangling pointer while the destructor runs.
    list.erase(at);
    delete element;
    return true;
}

// The coordinates widen to double before the subtraction, so no float rounding enters the
// difference. Offsets of 3 and 4 give 25.
double squaredDistance(const GvVec2& a, const GvVec2& b)
{
    const double dx = double(a.x) - double(b.x), dy = double(a.y) - double(b.y);
    return dx * dx + dy * dy;
}

} // namespace

// Accumulates squared distances; an unusable (non-finite) term does not count.
struct Scene::ErrorSum {
    double sum = 0.0;
    double largest = 0.0;
    int count = 0;
    void add(double e2)
    {
        if (!std::isfinite(e2))
            return;
        sum += e2;
        largest = std::max(largest, e2);
        ++count;
    }
    // -1 means that no term counted, which keeps it apart from a perfect fit of 0. Squared
    // distances 9 and 16 give sqrt(25 / 2), about 3.54.
    double rms() const { return count ? std::sqrt(sum / count) : -1.0; }
};


Scene::Scene() : _surveyTransform(Matrix44d::Identity()) {}

Scene::~Scene()
{
    reset();
}

// The root camera is only a reference into the camera list, so it is cleared along with it. The
// lens model is kept.
void Scene::reset()
{
    _rootCamera = nullptr;
    _cameras.deleteAll();
    _featureTracks.deleteAll();
    _points3D.deleteAll();
    _surveyPoints3D.deleteAll();
    _nextTrackId = 0;
    _surveyTransform = Matrix44d::Identity();
}

// Only the lists and values change hands; no camera, track or point is copied, so pointers to them
// stay good but now belong to the other scene.
void Scene::swap(Scene& other) noexcept
{
    std::swap(_rootCamera, other._rootCamera);
    _cameras.swap(other._cameras);
    _featureTracks.swap(other._featureTracks);
    _points3D.swap(other._points3D);
    _surveyPoints3D.swap(other._surveyPoints3D);
    std::swap(_lensModel, other._lensModel);
    std::swap(_nextTrackId, other._nextTrackId);
    std::swap(_surveyTransform, other._surveyTransform);
}

// The frame must be equal exactly, with no tolerance: a camera at frame 10.0 is not found by
// 10.001.
Camera* Scene::getCamera(int view, double frame) const
{
    for (Camera* camera : _cameras)
        if (camera->getView() == view && camera->getFrame() == frame)
            return camera;
    return nullptr;
}

Camera* Scene::createCamera(int view, double frame, const ZkRectI& box, float scale, float pixelAspect)
{
    // The box edges are inclusive, hence the + 1 here and the - 1 in the working box. Edges 0 to
    // 1919 give w = 1920; with scale 0.5 the working box runs from 0 to 3839.
    const float w = float(box.r - box.x) + 1.0f;
    const float h = float(box.t - box.y) + 1.0f;
    const ZkRectI workingBox{0, 0, int(w / scale) - 1, int(h / scale) - 1};
    // The smaller ratio makes both sides fit the working image. The ratios are taken against w and
    // h, but the working box measures w / scale by h / scale, so the factor scale makes up for it.
    // The cap at 1 prevents enlarging.
    float workingScale = std::min(Parameters::WORKING_IMAGE_WIDTH / w, Parameters::WORKING_IMAGE_HEIGHT / h) * scale;
    if (workingScale > 1.0f)
        workingScale = 1.0f;
    auto* camera = new Camera(view, frame, workingBox, double(workingScale), double(pixelAspect));
    addCamera(camera);
    return camera;
}

void Scene::addCamera(Camera* camera)
{
    // Inserting before the first later frame keeps the list in frame order. A camera with an equal
    // frame goes behind those present: adding 3 to frames 1, 3, 5 puts it just before 5.
    const auto at = std::find_if(_cameras.begin(), _cameras.end(),
                                 [camera](const Camera* c) { return c->getFrame() > camera->getFrame(); });
    _cameras.insert(at, camera);
}

void Scene::deleteCamera(Camera* camera)
{
    if (eraseAndDelete(_cameras, camera) && _rootCamera == camera)
        _rootCamera = nullptr;
}

void Scene::addFeatureTrack(FeatureTrack* track)
{
    _featureTracks.push_back(track);
    // Overwrites whatever ID the track had. Deleting a track does not give its ID back; numbers
    // start again only in reset and resetTracks.
    track->setID(_nextTrackId++);
}

FeatureTrack* Scene::getFeatureTrack(unsigned id) const
{
    for (FeatureTrack* track : _featureTracks)
        if (track->getID() == id)
            return track;
    return nullptr;
}

void Scene::deleteFeatureTrack(FeatureTrack* track, bool deleteFeatures)
{
    const auto at = std::find(_featureTracks.begin(), _featureTracks.end(), track);
    if (at == _featureTracks.end())
        return;
    // The features and the point are read now because the track cannot be asked once it is
    // deleted.
    const std::list<Feature*> features = track->getFeatures();
    Point3D* point = track->getPoint3D();
    _featureTracks.erase(at);
    delete track; // detaches the point and clears the features' track
    if (deleteFeatures)
        for (Feature* feature : features)
            if (feature->getCamera())
                feature->getCamera()->deleteFeature(feature);
    // The point goes even when the features are kept, since it has lost the track it was built
    // from.
    if (point)
        deletePoint3D(point);
}

void Scene::deleteFeatureTracks(const std::vector<FeatureTrack*>& tracks, bool deleteFeatures)
{
    for (FeatureTrack* track : tracks)
        deleteFeatureTrack(track, deleteFeatures);
}

void Scene::deleteFeaturesForTrack(FeatureTrack* track)
{
    // A copy, because removing features changes the track's own list. All are unlinked before the
    // first is deleted, so the track never lists a deleted feature. The track and its point
    // remain.
    const std::list<Feature*> features = track->getFeatures();
    for (Feature* feature : features)
        track->removeFeature(feature);
    for (Feature* feature : features)
        if (feature->getCamera())
            feature->getCamera()->deleteFeature(feature);
}

void Scene::resetTracks(bool dropEmptyCameras)
{
    for (auto at = _featureTracks.begin(); at != _featureTracks.end();) {
        FeatureTrack* track = *at;
        // User tracks survive with their features, so a camera that such a track uses is not empty
        // below.
        if (track->getIsUserTrack()) {
            ++at;
            continue;
        }
        const std::list<Feature*> features = track->getFeatures();
        at = _featureTracks.erase(at);
        delete track;
        for (Feature* feature : features)
            if (feature->getCamera())
                feature->getCamera()->deleteFeature(feature);
    }
    // Must follow the loop: deleting a track detaches its point, and that is how the leftover
    // points are recognised.
    deletePointsWithoutTrack();
    // Survivors are renumbered from 0 in list order, so IDs held elsewhere become stale. If tracks
    // 4 and 9 remain, they become 0 and 1, and the next new track gets 2.
    _nextTrackId = 0;
    for (FeatureTrack* track : _featureTracks)
        track->setID(_nextTrackId++);
    if (dropEmptyCameras) {
        // Cleared even if the root camera itself has features and stays; a new root must be chosen
        // afterwards.
        _rootCamera = nullptr;
        for (auto at = _cameras.begin(); at != _cameras.end();) {
            if ((*at)->getFeatures().empty()) {
                delete *at;
                at = _cameras.erase(at);
            } else {
                ++at;
            }
        }
        resetSolve();
    }
}

void Scene::addPoint3D(Point3D* point)
{
    _points3D.push_back(point);
}

void Scene::deletePoint3D(Point3D* point)
{
    eraseAndDelete(_points3D, point);
}

void Scene::deletePoints(const std::vector<Point3D*>& points)
{
    for (Point3D* point : points)
        deletePoint3D(point);
}

void Scene::deletePointsWithoutTrack()
{
    // Compacts in place: the write position never passes the read position, so only pointers
    // already visited are overwritten.
    auto kept = _points3D.begin();
    for (Point3D* point : _points3D) {
        if (point && point->hasFeatureTrack())
            *kept++ = point;
        else
            delete point;
    }
    // The tail holds pointers that were moved forward or already deleted, so they are dropped from
    // the list without another delete.
    _points3D.erase(kept, _points3D.end());
}

void Scene::addSurveyPoint3D(SurveyPoint3D* point)
{
    _surveyPoints3D.push_back(point);
}

void Scene::resetSurveyPoints(bool resetTransform)
{
    _surveyPoints3D.deleteAll();
    if (resetTransform)
        _surveyTransform = Matrix44d::Identity();
}

// Takes back the results of a solve but keeps its input: cameras, features, tracks and survey
// points stay, and tracks marked invalid get another chance.
void Scene::resetSolve()
{
    for (Camera* camera : _cameras)
        camera->resetProjections();
    for (FeatureTrack* track : _featureTracks)
        track->setValid(true);
    _points3D.deleteAll();
    _surveyTransform = Matrix44d::Identity();
}

void Scene::setLensModel(const LensDistortion::LensModel& model)
{
    _lensModel = model;
    // A model without squeeze gets the neutral factor 1, whatever value its squeeze field carried.
    if (!model.hasSqueeze)
        _lensModel.squeeze = 1.0f;
}

void Scene::undistortCameras()
{
    if (_lensModel.isAllZero())
        return;
    for (Camera* camera : _cameras)
        camera->undistortFeatures(_lensModel);
}

void Scene::restoreCameraDistortion()
{
    for (Camera* camera : _cameras)
        camera->restoreDistortedFeatures();
}

void Scene::releaseAllImages()
{
    for (Camera* camera : _cameras)
        camera->releaseImages();
}

// The scene owns the returned track. With no records the answer is null and the scene is
// unchanged.
FeatureTrack* Scene::createFeatureTrack(const std::vector<SceneFeatureData>& records, const ZkRectI& box,
                                        float scale, float pixelAspect)
{
    if (records.empty())
        return nullptr;
    auto* track = new FeatureTrack();
    track->setIsGolden(true);
    // Marks the track as one that resetTracks keeps.
    track->setIsUserTrack(true);
    addFeatureTrack(track);
    updateFeatureTrack(track, records, box, scale, pixelAspect);
    return track;
}

// Replaces all features of the track; its ID, flags and point stay. Box, scale and pixel aspect
// matter only for cameras that must be created, and records with the same view and frame share one
// camera.
void Scene::updateFeatureTrack(FeatureTrack* track, const std::vector<SceneFeatureData>& records,
                               const ZkRectI& box, float scale, float pixelAspect)
{
    deleteFeaturesForTrack(track);
    for (const SceneFeatureData& record : records) {
        Camera* camera = getCamera(record.view, record.frame);
        if (!camera)
            camera = createCamera(record.view, record.frame, box, scale, pixelAspect);
        auto* feature = new Feature();
        feature->setPosition(record.position);
        camera->addFeature(feature);
        feature->setCamera(camera);
        track->addFeature(feature, 1.0f);
        feature->setFeatureStrength(record.strength);
    }
}

// Squared distance in undistorted pixels, the feature being corrected with the scene's lens model.
// The camera's projection must be set, which the callers check first.
double Scene::pixelError(const Camera* camera, const Feature* feature, const Point3D* point) const
{
    const GvVec2 projected = point->reproject(camera->getProjectionMatrix().getMatrix());
    return squaredDistance(projected, camera->getUndistortedPosition(feature, _lensModel));
}

// The squared distances of a point to the features of its track whose cameras have the projection (pixel
// or conditioned) set.
void Scene::addPointErrors(ErrorSum& sum, const Point3D* point, bool conditioned) const
{
    // The point must have a track; each caller tests this before the call.
    for (const Feature* feature : point->getFeatureTrack()->getFeatures()) {
        const Camera* camera = feature->getCamera();
        if (!camera)
            continue;
        if (!conditioned && camera->getProjectionMatrix().isSet())
            sum.add(pixelError(camera, feature, point));
        else if (conditioned && camera->getConditionedProjectionMatrix().isSet())
            sum.add(squaredDistance(point->reproject(camera->getConditionedProjectionMatrix().getMatrix()),
                                    feature->getConditionedPosition()));
    }
}

// Invalid points are left out here, while the overload for a single point measures it whether
// valid or not. Every observation weighs the same, so points with long tracks count for more.
double Scene::computeReprojectionError(const std::vector<Point3D*>& points) const
{
    ErrorSum sum;
    for (const Point3D* point : points)
        if (point && point->hasFeatureTrack() && point->getIsValid())
            addPointErrors(sum, point, false);
    return sum.rms();
}

double Scene::computeReprojectionError(const Point3D* point) const
{
    if (!point || !point->hasFeatureTrack())
        return -1.0;
    ErrorSum sum;
    addPointErrors(sum, point, false);
    return sum.rms();
}

double Scene::computeMaxReprojectionError(const Point3D* point) const
{
    if (!point || !point->hasFeatureTrack())
        return -1.0;
    ErrorSum sum;
    addPointErrors(sum, point, false);
    // A point with a track but no usable observation gives 0 here, where the rms methods give -1.
    return std::sqrt(sum.largest);
}

double Scene::computeReprojectionError(const Camera* camera) const
{
    // The cast only serves the vector's element type; the called overload reads the camera without
    // changing it. A null camera is skipped there and gives -1.
    return computeReprojectionError(std::vector<Camera*>{const_cast<Camera*>(camera)});
}

double Scene::computeReprojectionError(const std::vector<Camera*>& cameras) const
{
    ErrorSum sum;
    for (const Camera* camera : cameras) {
        if (!camera || !camera->getProjectionMatrix().isSet())
            continue;
        for (const Feature* feature : camera->getFeatures()) {
            const Point3D* point = feature->getPoint3D();
            if (point && point->getIsValid())
                sum.add(pixelError(camera, feature, point));
        }
    }
    return sum.rms();
}

double Scene::computeReprojectionError(const Feature* feature) const
{
    const Point3D* point = feature ? feature->getPoint3D() : nullptr;
    const Camera* camera = feature ? feature->getCamera() : nullptr;
    if (!point || !camera || !camera->getProjectionMatrix().isSet())
        return -1.0;
    // A single distance needs no accumulator, so a non-finite value is passed on to the caller
    // instead of being dropped.
    return std::sqrt(pixelError(camera, feature, point));
}

double Scene::computeConditionedReprojectionError() const
{
    ErrorSum sum;
    for (const Point3D* point : _points3D)
        if (point->hasFeatureTrack() && point->getIsValid())
            addPointErrors(sum, point, true);
    return sum.rms();
}

double Scene::computeConditionedReprojectionError(const Point3D* point) const
{
    if (!point || !point->hasFeatureTrack())
        return -1.0;
    ErrorSum sum;
    addPointErrors(sum, point, true);
    return sum.rms();
}

double Scene::computeRMSReprojectionThreshold() const
{
    // The constant is compared as a squared distance, so its root is taken to get a length; the
    // factor 720 * 576 enlarges that length about 644 times.
    const double floor = std::sqrt(double(Parameters::PMODEL_SQR_DISTANCE_THRESHOLD) * 720.0 * 576.0);
    std::vector<float> errors;
    for (const Point3D* point : _points3D)
        if (point->getIsValid())
            errors.push_back(point->getRMSE());
    if (errors.empty())
        return floor;
    // With an even count this is the upper of the two middle errors: 1, 2, 3, 10 gives index 2, so
    // 3. A few huge errors barely move it, unlike a mean.
    const auto middle = errors.begin() + std::ptrdiff_t(errors.size() / 2);
    std::nth_element(errors.begin(), middle, errors.end());
    const double threshold = 1.4826 * double(Parameters::TRIANGULATION_OUTLIER_THRESHOLD) * double(*middle);
    // The floor keeps the threshold from shrinking towards 0 when nearly all points fit very well,
    // which would reject good points.
    return std::max(threshold, floor);
}

} // namespace Zelkor::Geomkit
