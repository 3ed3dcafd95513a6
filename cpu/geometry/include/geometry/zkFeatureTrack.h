#pragma once

#include "geometry/zkArchiveTraits.h"
#include "imaging/zkPixel.h"

#include <list>
#include <vector>

namespace Zelkor::Geomkit {

class Camera;
class Feature;
class Point3D;

// One scene point followed from camera to camera: its features (not owned), ordered by camera frame and
// then camera view, and the 3-D point reconstructed for it (owned by the scene). The scene owns the
// track and gives it its id. Destroying a track clears its features' track and detaches its point.
class FeatureTrack {
public:
    // A track around a new feature (added with strength 1 when given); valid.
    explicit FeatureTrack(Feature* feature = nullptr);
    FeatureTrack(const FeatureTrack&) = delete;
    FeatureTrack& operator=(const FeatureTrack&) = delete;
    ~FeatureTrack();

    unsigned getID() const { return _id; }
    void setID(unsigned id) { _id = id; }
    Feature* getInitFeature() const { return _initFeature; }
    const std::list<Feature*>& getFeatures() const { return _features; }
    Point3D* getPoint3D() const { return _point; }
    // Links the point (owned by the scene); Point3D keeps the other direction.
    void setPoint3D(Point3D* point) { _point = point; }
    bool hasPoint3D() const { return _point != nullptr; }
    bool hasSurveyPoint3D() const;

    bool getIsValid() const { return _valid; }
    void setValid(bool valid) { _valid = valid; }
    float getMeanStrength() const { return _meanStrength; }
    const Zelkor::ZkPixRGBF& getColour() const { return _colour; }
    void setColour(const Zelkor::ZkPixRGBF& colour) { _colour = colour; }
    bool getIsGolden() const { return _golden; }
    void setIsGolden(bool golden) { _golden = golden; }
    bool getIsUserTrack() const { return _userTrack; }
    void setIsUserTrack(bool user) { _userTrack = user; }
    int getSupportWindowSize() const { return _supportWindow; }

    int getTrackLength() const { return int(_features.size()); }
    // Features whose camera has the given view / its principal flag.
    int getTrackLength(int view) const;
    int getPrincipalTrackLength() const;

    // The first feature, in track order, of the given camera / of a camera at exactly that frame; null
    // when none.
    Feature* getFeature(const Camera* camera) const;
    Feature* getFeature(double frame) const;

    // Adds a feature with a strength: updates the running mean strength, inserts the feature in (frame,
    // view) order before any entry of equal frame and view (a feature already at its insertion point is
    // not listed twice) and makes this track the feature's track. A null feature changes nothing.
    void addFeature(Feature* feature, float strength);
    // Unlists a feature and clears its track; the first remaining feature becomes initial when it was.
    void removeFeature(Feature* feature);
    // Adds every feature of other (with other's mean strength) and empties other; other stays for its
    // owner to delete. Merging a track into itself does nothing.
    void mergeTrack(FeatureTrack* other);

    // The appearance patch: the (2h + 1)^2 bilinear samples of the feature's camera's working image around
    // the feature (at working scale), row by row, less their mean. False (no appearance, h = 0) when the
    // camera has no working image or the window leaves it.
    bool setAppearance(Feature* feature, int halfSize);
    const std::vector<float>& getAppearance() const { return _appearance; }
    // Whether a feature continues the track by appearance: the patch is aligned to the feature's working
    // image by a linear warp (at most 5 Gauss-Newton steps on the gradient image) and compared by normalised
    // cross-correlation; true when the warp stays within a factor 2 of scale and the correlation exceeds the
    // threshold, and then (with add) the feature is added with the correlation as strength. False when the
    // window leaves the image, the gradient vanishes in it or the warp degenerates.
    bool addValidFeature(Feature* feature, float threshold, bool add);
    // With an appearance patch, addValidFeature; without, adds the feature (strength 1) when add is set and
    // answers true.
    bool updateTrack(Feature* feature, float threshold, bool add);

private:
    friend class Scene;
    unsigned _id = 0;
    Feature* _initFeature = nullptr;
    std::list<Feature*> _features;
    Point3D* _point = nullptr;
    bool _valid = true;
    float _meanStrength = 0.0f;
    Zelkor::ZkPixRGBF _colour{};
    bool _golden = false;
    bool _userTrack = false;
    std::vector<float> _appearance;
    int _supportWindow = 0;

    ZK_STORED_BODY()
};

} // namespace Zelkor::Geomkit

ZK_STORED_CLASS(Zelkor::Geomkit::FeatureTrack, 0, track_always)
