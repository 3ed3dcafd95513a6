#pragma once

#include <vector>

namespace Zelkor::Geomkit {

class Camera;
class FeatureDetector;
class FeatureTrack;
class Scene;

// The base of the trackers that carry feature tracks from one camera to the next: the scene that
// receives new tracks, an optional detector that tops up a camera's features, and the tracking settings.
class FeatureTracker {
public:
    virtual ~FeatureTracker() = default;
    // Extends the tracks of the first camera's features into the second camera.
    virtual void updateTracks(Camera* first, Camera* second) = 0;

    // Gives every untracked feature of the camera a one-feature track (strength 1), in feature order:
    // with featurePatchSize > 0 the track takes an appearance patch, and a feature whose patch cannot be
    // taken is left without a track (remove it with Camera::removeUntrackedFeatures). Kept tracks join
    // the scene (a null scene keeps none), get the given valid flag and are returned (owned by the scene).
    std::vector<FeatureTrack*> initializeNewTracks(Camera* camera, bool valid);
    // The top-up rule: when fewer than int(count x fraction + 0.5) of the camera's features are on
    // non-golden tracks, asks the detector for count minus that number. True when it found any.
    bool detectFeatures(Camera* camera, int count, float fraction);

    // Track validation. A feature judged an outlier leaves its track only when it is the track's first or
    // last feature but not its initial one, and the track is not golden; the judged camera's untracked
    // features are deleted afterwards.
    //
    // Deletes the scene's invalid, non-golden tracks (with their points), sparing with all false those
    // whose last feature lies at the newest frame; then every camera's untracked features.
    void deleteInvalidTracks(bool all);
    // Checks the camera's tracks against a reference camera further along the scene (forward) or back,
    // with the two-view model that a CameraMatch over their shared tracks chooses: tracks within the
    // robust cut (or golden) become valid; the others become invalid, or lose their reference feature when
    // the track starts (forward) or ends (backward) at the camera's frame.
    void validateTracks(Camera* camera, bool forward);
    // Constant velocity: a feature far from 2 g - h (g in the previous camera, h in the camera matched
    // with it before) beyond a robust cut leaves its track; rate sets the share that may go.
    void validateTemporalTracks(Camera* previous, Camera* current, float rate);
    // Smooth motion: a feature whose motion from the previous camera differs from its 10 nearest
    // neighbours' beyond a robust cut leaves its track.
    void validateSmoothTracks(Camera* previous, Camera* current, float rate);

    Scene* scene = nullptr;
    FeatureDetector* detector = nullptr;
    int featurePatchSize = 0; // half-size of the appearance patch and of the tracking windows
    float matchThreshold = 0.7f;
    int reservedCount = 2;
    bool useHomography = false;
    bool useCameraProjections = false;
};

} // namespace Zelkor::Geomkit
