#pragma once

#include "geometry/zkArchiveTraits.h"
#include "imaging/zkVector.h"

#include "binoq/zkMatrixTypes.h"

namespace Zelkor::Geomkit {

class Camera;
class FeatureTrack;
class Point3D;

// An image feature of one camera. Positions are full-resolution pixels of the camera (its working box),
// rounded to 1/1000 pixel; the conditioned position maps the working box to -1 .. 1
// (cx = 2x / (r - x0 + 1) - 1) and is valid while the feature knows its camera. The camera owns the
// feature; the track link is a plain pointer that the track and the feature keep consistent.
class Feature {
public:
    Feature() = default;
    explicit Feature(float strength) : _strength(strength) {}
    Feature(const Feature&) = delete;
    Feature& operator=(const Feature&) = delete;
    // Removes the feature from its track (as FeatureTrack::removeFeature).
    virtual ~Feature();

    // Rounds each coordinate to the nearest 1/1000 pixel (in double, stored as float) and recomputes the
    // conditioned position when the feature has a camera.
    void setPosition(const GvVec2& position);
    const GvVec2& getPosition() const { return _position; }
    const GvVec2& getConditionedPosition() const { return _conditionedPosition; }

    // Stores the camera (not owned) and recomputes the conditioned position from its working box.
    void setCamera(Camera* camera);
    Camera* getCamera() const { return _camera; }

    float getFeatureStrength() const { return _strength; }
    void setFeatureStrength(float strength) { _strength = strength; }

    FeatureTrack* getFeatureTrack() const { return _track; }
    bool hasFeatureTrack() const { return _track != nullptr; }
    // The track's 3-D point; null without a track.
    Point3D* getPoint3D() const;
    bool hasPoint3D() const { return getPoint3D() != nullptr; }
    bool hasSurveyPoint3D() const;
    // The track's golden flag; false without a track.
    bool getIsGolden() const;

    // A scratch mark of the solver's pruning; never stored.
    bool getMark() const { return _mark; }
    void setMark(bool mark) { _mark = mark; }

private:
    friend class FeatureTrack;
    friend class Scene;
    void updateConditionedPosition();

    float _strength = 0.0f;
    Camera* _camera = nullptr;
    GvVec2 _position;
    GvVec2 _conditionedPosition;
    FeatureTrack* _track = nullptr;
    bool _mark = false;

    ZK_STORED_BODY()
};

// A feature of the multi-scale keypoint detector, with its scale-space description. The descriptor is
// filled by the descriptor builder and never stored.
class Keypoint : public Feature {
public:
    Keypoint() = default;
    ~Keypoint() override = default;

    int type = 0;          // 2 for the multi-scale corner detector's keypoints
    int level = 0;         // scale-space level
    float scale = 0.0f;
    float orientation = 0.0f; // radians
    VectorXf descriptor;

private:
    ZK_STORED_BODY()
};

// A match between a feature of a first camera and one of a second camera. Not owned by the features;
// whoever keeps the match list owns the matches.
struct FeatureMatch {
    Feature* first = nullptr;
    Feature* second = nullptr;
    float score = 0.0f;
    bool user = false; // a user-made, golden match

    ZK_STORED_BODY()
};

// The positions of one match.
struct MatchedPair {
    GvVec2 first;
    GvVec2 second;
};

} // namespace Zelkor::Geomkit

ZK_STORED_CLASS(Zelkor::Geomkit::Feature, 1, track_always)
ZK_STORED_CLASS(Zelkor::Geomkit::Keypoint, 0, track_always)
ZK_STORED_CLASS(Zelkor::Geomkit::FeatureMatch, 0, track_always)
