/*
 * Links homogeneous 3D points to the feature tracks that observe them, keeping both directions in
 * step: a point stores its track and the track is told its point. The single-track point links in
 * its constructor and unlinks in its destructor. The multi-track point also keeps a list ordered
 * by the view of the tracks' initial features, which insertion, merging and the validity test rely
 * on. For one frame it can gather an observation per track and have Point3DUpdater compute a
 * position from them.
 */
#include "geometry/zkPoint3D.h"

#include "geometry/zkCamera.h"
#include "geometry/zkFeature.h"
#include "geometry/zkFeatureTrack.h"
#include "geometry/zkPoint3DUpdater.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

namespace Zelkor::Geomkit {

Point3D::Point3D(FeatureTrack* track) : _track(track)
{
    if (_track)
        _track->setPoint3D(this);
}

Point3D::Point3D(FeatureTrack* track, const GvVec3& position)
    : Point3D(track, GvVec4(position.x, position.y, position.z, 1.0f))
{
}

// A position makes the point valid at once. It is stored as given, without dividing by w, so
// points at infinity (w = 0) keep their direction.
Point3D::Point3D(FeatureTrack* track, const GvVec4& position) : Point3D(track)
{
    _position = position;
    _valid = true;
}

Point3D::~Point3D()
{
    if (_track)
        _track->setPoint3D(nullptr);
}

void Point3D::detachFeatureTrack(FeatureTrack* track)
{
    if (!track || track != _track)
        return;
    _track->setPoint3D(nullptr);
    _track = nullptr;
    _valid = false;
}

GvVec3 Point3D::getPosition3D() const
{
    // With w practically zero the division is skipped and the direction is returned: (2, 4, 0, 0)
    // gives (2, 4, 0), while (2, 4, 0, 2) gives (1, 2, 0).
    const float w = std::fabs(_position.w) > FLT_MIN ? _position.w : 1.0f;
    return {_position.x / w, _position.y / w, _position.z / w};
}

Vector4d Point3D::getPositionAsVector() const
{
    return {double(_position.x), double(_position.y), double(_position.z), double(_position.w)};
}

GvVec2 Point3D::reproject(const Matrix34d& projection) const
{
    const Vector3d x = projection * getPositionAsVector();
    // A zero depth has no image position, so callers must be ready for NaN. A negative depth is
    // still divided and returned.
    if (x(2) == 0.0)
        return {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::quiet_NaN()};
    return {float(x(0) / x(2)), float(x(1) / x(2))};
}

MultiTrackPoint3D::MultiTrackPoint3D(FeatureTrack* track) : Point3D(track)
{
    if (track)
        _tracks.push_back(track);
}

MultiTrackPoint3D::MultiTrackPoint3D(FeatureTrack* track, const GvVec3& position) : Point3D(track, position)
{
    if (track)
        _tracks.push_back(track);
}

MultiTrackPoint3D::MultiTrackPoint3D(FeatureTrack* track, const GvVec4& position) : Point3D(track, position)
{
    if (track)
        _tracks.push_back(track);
}

MultiTrackPoint3D::~MultiTrackPoint3D()
{
    // A track that has since been linked to another point keeps that link. Clearing _track
    // afterwards stops the base destructor from unlinking it without this test.
    for (FeatureTrack* track : _tracks)
        if (track && track->getPoint3D() == this)
            track->setPoint3D(nullptr);
    _tracks.clear();
    // The primary track is listed too and already unlinked.
    _track = nullptr;
}

namespace {

// Tracks without an initial feature or camera get -1, so they sort to the front and count as
// sharing one view.
int initialView(const FeatureTrack* track)
{
    const Feature* feature = track ? track->getInitFeature() : nullptr;
    return feature && feature->getCamera() ? feature->getCamera()->getView() : -1;
}

} // namespace

void MultiTrackPoint3D::detachFeatureTrack(FeatureTrack* track)
{
    if (!track)
        return;
    const auto at = std::find(_tracks.begin(), _tracks.end(), track);
    if (track == _track) {
        track->setPoint3D(nullptr);
        if (at != _tracks.end())
            _tracks.erase(at);
        // The primary role passes to the front of the list, the track with the lowest initial
        // view. Unlike the base class, this leaves _valid as it is.
        _track = _tracks.empty() ? nullptr : _tracks.front();
    } else if (at != _tracks.end()) {
        track->setPoint3D(nullptr);
        _tracks.erase(at);
    }
}

void MultiTrackPoint3D::addFeatureTrack(FeatureTrack* track)
{
    if (!track)
        return;
    const int view = initialView(track);
    auto at = _tracks.begin();
    // Finds the first track with a greater view, so equal views stay in order of arrival: adding
    // view 3 to 1, 3, 7 gives 1, 3, 3, 7. With the list in order, a track already present is met
    // before the loop breaks.
    for (; at != _tracks.end(); ++at) {
        if (*at == track)
            return;
        if (initialView(*at) > view)
            break;
    }
    _tracks.insert(at, track);
    track->setPoint3D(this);
}

bool MultiTrackPoint3D::hasFeatureTrack(const FeatureTrack* track) const
{
    return std::find(_tracks.begin(), _tracks.end(), track) != _tracks.end();
}

void MultiTrackPoint3D::merge(MultiTrackPoint3D* other)
{
    if (!other || other == this)
        return;
    // The list is taken over before relinking, which leaves the other point without tracks, so its
    // destructor has nothing to unlink. The other point is not deleted here, and this point keeps
    // its own position and primary track.
    const std::list<FeatureTrack*> tracks = std::move(other->_tracks);
    other->_tracks.clear();
    other->_track = nullptr;
    for (FeatureTrack* track : tracks)
        addFeatureTrack(track);
}

bool MultiTrackPoint3D::isValid() const
{
    if (_tracks.size() < 2)
        return false;
    // Comparing neighbours is enough because equal views are adjacent in the ordered list: views
    // 0, 2, 2 fail at the second pair.
    for (auto a = _tracks.begin(), b = std::next(a); b != _tracks.end(); ++a, ++b)
        if (initialView(*a) == initialView(*b))
            return false;
    return true;
}

bool MultiTrackPoint3D::triangulateFrame(float& error, int frame)
{
    std::vector<Matrix34d> projections;
    std::vector<GvVec2> observations;
    for (const FeatureTrack* track : _tracks) {
        const Feature* feature = track ? track->getFeature(double(frame)) : nullptr;
        const Camera* camera = feature ? feature->getCamera() : nullptr;
        if (!camera || !camera->getConditionedProjectionMatrix().isSet())
            continue;
        const GvVec2& position = feature->getConditionedPosition();
        if (!std::isfinite(position.x) || !std::isfinite(position.y))
            continue;
        projections.push_back(camera->getConditionedProjectionMatrix().getMatrix());
        observations.push_back(position);
    }
    // One view yields two equations for three unknowns; two views yield four.
    if (projections.size() < 2)
        return false;
    GvVec4 X;
    Point3DUpdater::triangulatePoint3DLinear(X, projections, observations, false);
    const float found = Point3DUpdater::triangulatePoint3DNonlinearFast(X, projections, observations);
    // NaN from a failed linear solution passes through the refinement and is caught here. Both
    // error and the stored position are written after this test, so a failure keeps the earlier
    // values.
    if (!std::isfinite(X.x) || !std::isfinite(X.y) || !std::isfinite(X.z) || !std::isfinite(X.w) || !std::isfinite(found))
        return false;
    error = found;
    setPosition(X);
    return true;
}

Vector4d SurveyPoint3D::getPositionAsVector() const
{
    return {double(_position.x), double(_position.y), double(_position.z), double(_position.w)};
}

} // namespace Zelkor::Geomkit
