#pragma once

#include "geometry/zkArchiveTraits.h"
#include "imaging/zkVector.h"

#include "binoq/zkMatrixTypes.h"

#include <list>

namespace Zelkor::Geomkit {

class FeatureTrack;

// A 3-D point reconstructed for a feature track, in homogeneous form (x, y, z, w). The scene owns it;
// the track link goes both ways and is cleared by whichever side is destroyed first.
class Point3D {
public:
    // No track, position zero, not valid.
    Point3D() = default;
    // The point of a track (the track's point becomes this one); not valid, position zero.
    explicit Point3D(FeatureTrack* track);
    // The point of a track at (x, y, z, 1) / at a homogeneous position; valid.
    Point3D(FeatureTrack* track, const GvVec3& position);
    Point3D(FeatureTrack* track, const GvVec4& position);
    Point3D(const Point3D&) = delete;
    Point3D& operator=(const Point3D&) = delete;
    // Clears the track's point.
    virtual ~Point3D();

    // When track is this point's track: unlinks both sides and clears the valid flag.
    virtual void detachFeatureTrack(FeatureTrack* track);

    FeatureTrack* getFeatureTrack() const { return _track; }
    bool hasFeatureTrack() const { return _track != nullptr; }
    const GvVec4& getPosition() const { return _position; }
    void setPosition(const GvVec4& position) { _position = position; }
    // (x/w, y/w, z/w); a weight not above the smallest normal float divides by 1 instead.
    GvVec3 getPosition3D() const;
    Vector4d getPositionAsVector() const;

    // The image position of the point under a 3x4 projection, in double. A point on the camera's
    // principal plane (third component exactly 0) has no image: both coordinates are NaN, which every
    // error measure treats as unusable.
    GvVec2 reproject(const Matrix34d& projection) const;

    float getRMSE() const { return _rmsError; }
    void setRMSE(float error) { _rmsError = error; }
    bool getSignCorrect() const { return _signCorrect; }
    void setSignCorrect(bool correct) { _signCorrect = correct; }
    bool getIsValid() const { return _valid; }
    void setValid(bool valid) { _valid = valid; }
    bool getIsOnGroundPlane() const { return _onGroundPlane; }
    void setIsOnGroundPlane(bool onGround) { _onGroundPlane = onGround; }
    bool getIsSurveyPoint() const { return _surveyPoint; }
    void setIsSurveyPoint(bool survey) { _surveyPoint = survey; }

protected:
    friend class Scene;
    FeatureTrack* _track = nullptr;

private:
    GvVec4 _position;
    float _rmsError = 0.0f;
    bool _signCorrect = true;
    bool _valid = false;
    bool _onGroundPlane = false;
    bool _surveyPoint = false;

    ZK_STORED_BODY()
};

// A point shared by several tracks, listed in the order of the views of their initial features' cameras;
// the base track is the primary one and is listed too.
class MultiTrackPoint3D : public Point3D {
public:
    MultiTrackPoint3D() = default;
    explicit MultiTrackPoint3D(FeatureTrack* track);
    MultiTrackPoint3D(FeatureTrack* track, const GvVec3& position);
    MultiTrackPoint3D(FeatureTrack* track, const GvVec4& position);
    // Clears the point of every listed track.
    ~MultiTrackPoint3D() override;

    void detachFeatureTrack(FeatureTrack* track) override;

    // Inserts the track before the first listed track of a greater view (nothing when it is already
    // listed before that point) and makes this its point.
    void addFeatureTrack(FeatureTrack* track);
    bool hasFeatureTrack(const FeatureTrack* track) const;
    using Point3D::hasFeatureTrack;
    // Takes over the tracks of other (unless it is this point), leaving other empty without a track.
    void merge(MultiTrackPoint3D* other);
    // At least two tracks, no two neighbours from cameras of the same view.
    bool isValid() const;
    const std::list<FeatureTrack*>& getFeatureTracks() const { return _tracks; }

    // Triangulates the point from the tracks' features at one frame (the first feature of each track in a
    // camera of that frame whose conditioned projection is set, at a finite position): the linear
    // solution refined by Gauss-Newton steps. False, with the position and error unchanged, with fewer
    // than two such features or no finite solution; error receives the mean squared reprojection error
    // (conditioned units).
    bool triangulateFrame(float& error, int frame);

private:
    friend class Scene;
    std::list<FeatureTrack*> _tracks;

    ZK_STORED_BODY()
};

// A surveyed point of a track, always finite (w = 1). Owned by the scene; never stored.
class SurveyPoint3D {
public:
    SurveyPoint3D(FeatureTrack* track, const GvVec3& position) : _track(track) { setPosition(position); }

    FeatureTrack* getFeatureTrack() const { return _track; }
    const GvVec4& getPosition() const { return _position; }
    void setPosition(const GvVec3& p) { _position = GvVec4(p.x, p.y, p.z, 1.0f); }
    Vector4d getPositionAsVector() const;
    GvVec3 getPosition3D() const { return {_position.x, _position.y, _position.z}; }

private:
    FeatureTrack* _track;
    GvVec4 _position;
};

} // namespace Zelkor::Geomkit

ZK_STORED_CLASS(Zelkor::Geomkit::Point3D, 0, track_always)
ZK_STORED_CLASS(Zelkor::Geomkit::MultiTrackPoint3D, 0, track_always)
