#include "geometry/zkSceneArchive.h"

#include "geometry/zkCamera.h"
#include "geometry/zkFeature.h"
#include "geometry/zkFeatureTrack.h"
#include "geometry/zkFundamentalMatrix.h"
#include "geometry/zkMatrixArchive.h"
#include "geometry/zkPoint3D.h"
#include "geometry/zkProjectionMatrix.h"

#include <boost/archive/text_iarchive.hpp>
#include <boost/archive/text_oarchive.hpp>
#include <boost/math/special_functions/nonfinite_num_facets.hpp>
#include <boost/serialization/base_object.hpp>
#include <boost/serialization/collection_size_type.hpp>
#include <boost/serialization/item_version_type.hpp>

#include <algorithm>
#include <list>
#include <locale>
#include <set>
#include <sstream>
#include <typeinfo>
#include <unordered_set>

// The RGB float pixel of a track's colour: r, g, b.
namespace boost::serialization {
template <class Archive> void serialize(Archive& archive, Zelkor::ZkPixRGBF& pixel, unsigned)
{
    archive & pixel.c[0] & pixel.c[1] & pixel.c[2];
}
} // namespace boost::serialization
BOOST_CLASS_VERSION(Zelkor::ZkPixRGBF, 0)
BOOST_CLASS_TRACKING(Zelkor::ZkPixRGBF, boost::serialization::track_never)

namespace Zelkor::Geomkit {

namespace {

// The library's standard collection form of a container of pointers: count, item version, then each
// pointer. Loading appends the pointers one at a time, so a corrupt count cannot allocate: the text runs
// out first and the archive throws.
template <class Archive, class Container> void savePointers(Archive& archive, const Container& pointers)
{
    const boost::serialization::collection_size_type count(pointers.size());
    const boost::serialization::item_version_type itemVersion(0);
    archive << count << itemVersion;
    for (auto* pointer : pointers)
        archive << pointer;
}

template <class Archive, class T> void loadPointers(Archive& archive, std::vector<T*>& out)
{
    boost::serialization::collection_size_type count;
    archive >> count;
    if (archive.get_library_version() > boost::serialization::library_version_type(3)) {
        boost::serialization::item_version_type itemVersion;
        archive >> itemVersion;
    }
    out.clear();
    for (std::size_t i = 0; i < std::size_t(count); ++i) {
        T* pointer = nullptr;
        archive >> pointer;
        out.push_back(pointer);
    }
}

template <class Archive, class T> void loadPointers(Archive& archive, std::list<T*>& out)
{
    std::vector<T*> items;
    loadPointers(archive, items);
    out.assign(items.begin(), items.end());
}

// The objects a scene load built, each noted when its body starts. The library hands none of them to
// anybody when the load fails: it deletes neither those whose bodies were read nor the ones whose bodies
// were being read when the text broke off. A text read to its end can also build objects the scene does
// not own (a root camera outside the camera list, a feature that no camera lists). The scene load deletes
// what it does not own, each object once.
//
// The library resolves a reference to an object read before by its number alone, whatever class the
// pointer has, so a corrupt text can make a camera pointer name a track. A pointer is followed only once
// it is known to be an object of its class built by this load.
struct LoadedObjects {
    std::unordered_set<Feature*> features;
    std::unordered_set<FeatureTrack*> tracks;
    std::unordered_set<Point3D*> points;
    std::unordered_set<Camera*> cameras;
};
thread_local LoadedObjects* tLoading = nullptr;

template <class T> void noteLoading(std::unordered_set<T*> LoadedObjects::*set, T* object)
{
    if (tLoading)
        (tLoading->*set).insert(object);
}

// The pointer when it names an object of its class that the current scene load built, else null.
template <class T> T* loadedOrNull(std::unordered_set<T*> LoadedObjects::*set, T* pointer)
{
    return tLoading && (tLoading->*set).count(pointer) ? pointer : nullptr;
}

// Keeps in `list` only the objects of its class that the current scene load built.
template <class List, class T> void keepLoaded(List& list, std::unordered_set<T*> LoadedObjects::*set)
{
    list.erase(std::remove_if(list.begin(), list.end(), [set](T* pointer) { return !loadedOrNull(set, pointer); }),
               list.end());
}

// Leaves in `objects` only those that `scene` does not own.
void dropOwnedBy(LoadedObjects& objects, const Scene& scene)
{
    for (Camera* camera : scene.getCameras()) {
        objects.cameras.erase(camera);
        for (Feature* feature : camera->getFeatures())
            objects.features.erase(feature);
    }
    for (FeatureTrack* track : scene.getFeatureTracks())
        objects.tracks.erase(track);
    for (Point3D* point : scene.getPoints3D())
        objects.points.erase(point);
}

} // namespace

// Every load notes its object first, then reads pointer members into locals and stores them only after
// the whole body was read: an object whose body fails holds no link.

template <class Archive> void Feature::save(Archive& archive, unsigned) const
{
    archive << _strength << _position << _track;
}

template <class Archive> void Feature::load(Archive& archive, unsigned version)
{
    if (typeid(*this) == typeid(Feature))
        noteLoading(&LoadedObjects::features, this);
    float strength = 0.0f;
    Camera* camera = nullptr;
    GvVec2 position;
    FeatureTrack* track = nullptr;
    archive >> strength;
    if (version == 0)
        archive >> camera;
    archive >> position >> track;
    _strength = strength;
    _camera = loadedOrNull(&LoadedObjects::cameras, camera);
    _track = track;
    setPosition(position);
}

template <class Archive> void Keypoint::save(Archive& archive, unsigned) const
{
    archive << boost::serialization::base_object<Feature>(*this);
    archive << type << level << scale << orientation;
}

template <class Archive> void Keypoint::load(Archive& archive, unsigned)
{
    noteLoading<Feature>(&LoadedObjects::features, this);
    archive >> boost::serialization::base_object<Feature>(*this);
    archive >> type >> level >> scale >> orientation;
}

template <class Archive> void FeatureMatch::save(Archive& archive, unsigned) const
{
    archive << first << second << score << user;
}

namespace {
thread_local FeatureMatchLoadLog* tFeatureMatchLog = nullptr;
} // namespace

FeatureMatchLoadLog::FeatureMatchLoadLog() : _outer(tFeatureMatchLog) { tFeatureMatchLog = this; }

FeatureMatchLoadLog::~FeatureMatchLoadLog() { tFeatureMatchLog = _outer; }

template <class Archive> void FeatureMatch::load(Archive& archive, unsigned)
{
    if (tFeatureMatchLog)
        tFeatureMatchLog->_begun.push_back(this);
    Feature *a = nullptr, *b = nullptr;
    archive >> a >> b >> score >> user;
    first = a;
    second = b;
}

template <class Archive> void FeatureTrack::save(Archive& archive, unsigned) const
{
    archive << _id << _initFeature;
    savePointers(archive, _features);
    archive << _point << _valid << _meanStrength << _colour << _golden << _userTrack;
}

template <class Archive> void FeatureTrack::load(Archive& archive, unsigned)
{
    noteLoading(&LoadedObjects::tracks, this);
    _valid = false;
    unsigned id = 0;
    Feature* initFeature = nullptr;
    std::list<Feature*> features;
    Point3D* point = nullptr;
    archive >> id >> initFeature;
    loadPointers(archive, features);
    archive >> point >> _valid >> _meanStrength >> _colour >> _golden >> _userTrack;
    _id = id;
    _initFeature = initFeature;
    _features = std::move(features);
    _point = point;
}

template <class Archive> void Point3D::save(Archive& archive, unsigned) const
{
    archive << _track << _position << _rmsError << _signCorrect << _valid << _onGroundPlane;
}

template <class Archive> void Point3D::load(Archive& archive, unsigned)
{
    if (typeid(*this) == typeid(Point3D))
        noteLoading(&LoadedObjects::points, this);
    FeatureTrack* track = nullptr;
    archive >> track >> _position >> _rmsError >> _signCorrect >> _valid >> _onGroundPlane;
    _track = track;
}

template <class Archive> void MultiTrackPoint3D::save(Archive& archive, unsigned) const
{
    archive << boost::serialization::base_object<Point3D>(*this);
    savePointers(archive, _tracks);
}

template <class Archive> void MultiTrackPoint3D::load(Archive& archive, unsigned)
{
    noteLoading<Point3D>(&LoadedObjects::points, this);
    archive >> boost::serialization::base_object<Point3D>(*this);
    std::list<FeatureTrack*> tracks;
    loadPointers(archive, tracks);
    _tracks = std::move(tracks);
}

template <class Archive> void ProjectionMatrix::save(Archive& archive, unsigned) const
{
    archive << _set << _P << _K << _R << _t << _C;
}

template <class Archive> void ProjectionMatrix::load(Archive& archive, unsigned)
{
    archive >> _set >> _P >> _K >> _R >> _t >> _C;
}

template <class Archive> void FundamentalMatrix::save(Archive& archive, unsigned) const
{
    archive << _F;
}

template <class Archive> void FundamentalMatrix::load(Archive& archive, unsigned)
{
    archive >> _F;
}

template <class Archive> void Camera::save(Archive& archive, unsigned) const
{
    archive.template register_type<Keypoint>();
    archive << _view << _principal << _frame << _workingScale << _workingBox << _pixelAspect;
    savePointers(archive, _features);
    archive << _projection << _conditionedProjection << _focalLength << _signFixed << _keyframeCamera;
}

template <class Archive> void Camera::load(Archive& archive, unsigned version)
{
    noteLoading(&LoadedObjects::cameras, this);
    archive.template register_type<Keypoint>();
    archive >> _view >> _principal >> _frame >> _workingScale >> _workingBox >> _pixelAspect;
    std::vector<Feature*> features;
    loadPointers(archive, features);
    std::vector<Camera*> matched;
    if (version == 0)
        loadPointers(archive, matched);
    archive >> _projection >> _conditionedProjection >> _focalLength >> _signFixed >> _keyframeCamera;
    _features.assign(features.begin(), features.end());
    _loadedMatches = std::move(matched);
}

template <class Archive> void Scene::save(Archive& archive, unsigned) const
{
    archive.template register_type<MultiTrackPoint3D>();
    savePointers(archive, _cameras);
    savePointers(archive, _featureTracks);
    savePointers(archive, _points3D);
    archive << _rootCamera << _nextTrackId;
    for (const Camera* camera : _cameras)
        savePointers(archive, camera->_matchedCameras);
    archive << _surveyTransform;
}

template <class Archive> void Scene::load(Archive& archive, unsigned version)
{
    // Unlinks every object first, so that no destructor follows a link to an object deleted before it or
    // owned by the scene, then deletes them.
    const auto deleteAll = [](const LoadedObjects& objects) noexcept {
        for (Camera* camera : objects.cameras) {
            camera->_features.clear();
            camera->_matchedCameras.clear();
            camera->_listedBy.clear();
            camera->_loadedMatches.clear();
        }
        for (FeatureTrack* track : objects.tracks) {
            track->_features.clear();
            track->_initFeature = nullptr;
            track->_point = nullptr;
        }
        for (Point3D* point : objects.points) {
            point->_track = nullptr;
            if (auto* multi = dynamic_cast<MultiTrackPoint3D*>(point))
                multi->_tracks.clear();
        }
        for (Feature* feature : objects.features)
            feature->_track = nullptr;
        for (Feature* feature : objects.features)
            delete feature;
        for (FeatureTrack* track : objects.tracks)
            delete track;
        for (Point3D* point : objects.points)
            delete point;
        for (Camera* camera : objects.cameras)
            delete camera;
    };

    LoadedObjects loadedObjects;
    LoadedObjects* const outer = tLoading;
    tLoading = &loadedObjects;
    try {
        loadBody(archive, version);
    } catch (...) {
        tLoading = outer;
        deleteAll(loadedObjects);
        throw;
    }
    tLoading = outer;
    dropOwnedBy(loadedObjects, *this);
    deleteAll(loadedObjects);
}

template <class Archive> void Scene::loadBody(Archive& archive, unsigned version)
{
    archive.template register_type<MultiTrackPoint3D>();
    std::vector<Camera*> cameras;
    std::vector<FeatureTrack*> tracks;
    std::vector<Point3D*> points;
    Camera* root = nullptr;
    unsigned nextTrackId = 0;
    loadPointers(archive, cameras);
    loadPointers(archive, tracks);
    loadPointers(archive, points);
    archive >> root >> nextTrackId;
    if (version >= 1) {
        for (Camera* camera : cameras) {
            std::vector<Camera*> matched;
            loadPointers(archive, matched);
            if (loadedOrNull(&LoadedObjects::cameras, camera))
                camera->_loadedMatches = std::move(matched);
        }
    }
    keepLoaded(cameras, &LoadedObjects::cameras);
    keepLoaded(tracks, &LoadedObjects::tracks);
    keepLoaded(points, &LoadedObjects::points);
    for (Camera* camera : cameras)
        keepLoaded(camera->_features, &LoadedObjects::features);
    Matrix44d surveyTransform = _surveyTransform;
    if (version >= 2)
        archive >> surveyTransform;

    // The whole text was read: the loaded objects become a scene of their own, then this one. The lists
    // change hands without allocating, and the new scene gives them back if its repair fails, so that a
    // failed load deletes each object once (in load).
    Scene loaded;
    loaded._lensModel = _lensModel;
    static_cast<std::vector<Camera*>&>(loaded._cameras).swap(cameras);
    static_cast<std::vector<FeatureTrack*>&>(loaded._featureTracks).swap(tracks);
    static_cast<std::vector<Point3D*>&>(loaded._points3D).swap(points);
    loaded._rootCamera = root;
    loaded._nextTrackId = nextTrackId;
    loaded._surveyTransform = surveyTransform;
    try {
        loaded.repairLoadedLinks();
    } catch (...) {
        loaded._cameras.clear();
        loaded._featureTracks.clear();
        loaded._points3D.clear();
        throw;
    }
    swap(loaded);
}

namespace {

// Keeps the first of each non-null element; answers the set of those kept.
template <class T> std::unordered_set<T*> keepUnique(std::vector<T*>& list)
{
    std::unordered_set<T*> seen;
    std::vector<T*> kept;
    for (T* element : list)
        if (element && seen.insert(element).second)
            kept.push_back(element);
    list.swap(kept);
    return seen;
}

} // namespace

void Scene::repairLoadedLinks()
{
    // Owning lists: each element owned once.
    const std::unordered_set<Camera*> cameras = keepUnique<Camera>(_cameras);
    std::unordered_set<Feature*> features;
    for (Camera* camera : _cameras) {
        std::vector<Feature*> kept;
        for (Feature* feature : camera->_features)
            if (feature && features.insert(feature).second)
                kept.push_back(feature);
        camera->_features.assign(kept.begin(), kept.end());
        for (Feature* feature : camera->_features)
            feature->setCamera(camera);
    }
    const std::unordered_set<FeatureTrack*> tracks = keepUnique<FeatureTrack>(_featureTracks);
    const std::unordered_set<Point3D*> points = keepUnique<Point3D>(_points3D);

    // Links both ways: a track lists only owned features that name it; a feature names a track only when
    // listed there; a point and its tracks name each other.
    for (FeatureTrack* track : _featureTracks) {
        std::list<Feature*> kept;
        for (Feature* feature : track->_features)
            if (feature && features.count(feature) && feature->_track == track &&
                std::find(kept.begin(), kept.end(), feature) == kept.end())
                kept.push_back(feature);
        track->_features = std::move(kept);
        if (std::find(track->_features.begin(), track->_features.end(), track->_initFeature) == track->_features.end())
            track->_initFeature = track->_features.empty() ? nullptr : track->_features.front();
    }
    for (Camera* camera : _cameras)
        for (Feature* feature : camera->_features)
            if (feature->_track && (!tracks.count(feature->_track) ||
                                    std::find(feature->_track->_features.begin(), feature->_track->_features.end(),
                                              feature) == feature->_track->_features.end()))
                feature->_track = nullptr;
    for (Point3D* point : _points3D) {
        if (auto* multi = dynamic_cast<MultiTrackPoint3D*>(point)) {
            std::list<FeatureTrack*> kept;
            for (FeatureTrack* track : multi->_tracks)
                if (track && tracks.count(track) && track->_point == point &&
                    std::find(kept.begin(), kept.end(), track) == kept.end())
                    kept.push_back(track);
            multi->_tracks = std::move(kept);
        }
        if (point->_track && (!tracks.count(point->_track) || point->_track->_point != point))
            point->_track = nullptr;
    }
    for (FeatureTrack* track : _featureTracks) {
        Point3D* point = track->_point;
        if (!point)
            continue;
        if (!points.count(point)) {
            track->_point = nullptr;
            continue;
        }
        const auto* multi = dynamic_cast<const MultiTrackPoint3D*>(point);
        if (point->_track != track && !(multi && multi->hasFeatureTrack(track)))
            track->_point = nullptr;
    }

    if (_rootCamera && !cameras.count(_rootCamera))
        _rootCamera = nullptr;
    for (Camera* camera : _cameras) {
        const std::vector<Camera*> matched = std::move(camera->_loadedMatches);
        camera->_loadedMatches.clear();
        for (Camera* other : matched)
            if (cameras.count(other))
                camera->addCameraMatch(other);
    }
}

void prepareArchiveStream(std::ios& stream)
{
    const std::locale classic = std::locale::classic();
    const std::locale withPut(classic, new boost::math::nonfinite_num_put<char>);
    stream.imbue(std::locale(withPut, new boost::math::nonfinite_num_get<char>));
}

std::string saveSceneText(const Scene& scene)
{
    std::ostringstream stream;
    prepareArchiveStream(stream);
    {
        boost::archive::text_oarchive archive(stream, kArchiveFlags);
        archive << scene;
    }
    return stream.str();
}

void loadSceneText(Scene& scene, const std::string& text)
{
    std::istringstream stream(text);
    prepareArchiveStream(stream);
    boost::archive::text_iarchive archive(stream, kArchiveFlags);
    archive >> scene;
}

// The bodies for the text archives.

ZK_INSTANTIATE_STORED(Scene)
ZK_INSTANTIATE_STORED(Camera)
ZK_INSTANTIATE_STORED(Feature)
ZK_INSTANTIATE_STORED(Keypoint)
ZK_INSTANTIATE_STORED(FeatureMatch)
ZK_INSTANTIATE_STORED(FeatureTrack)
ZK_INSTANTIATE_STORED(Point3D)
ZK_INSTANTIATE_STORED(MultiTrackPoint3D)
ZK_INSTANTIATE_STORED(ProjectionMatrix)
ZK_INSTANTIATE_STORED(FundamentalMatrix)

} // namespace Zelkor::Geomkit
