#pragma once

#include "features/zkFeatureTracker.h"
#include "features/zkImageWindowTracker.h"

#include <vector>

namespace Zelkor::Geomkit {

class Feature;

// Extends feature tracks from a first into a second camera by following each feature's window through
// the two cameras' image mip chains, coarse to fine (ImageWindowTracker), the features split over the
// worker threads. A found feature joins its track when the track accepts it (FeatureTrack::updateTrack
// with matchThreshold) and the second camera's feature list after all workers finished; when a worker
// fails, the features already added to tracks are taken out of them and freed before the failure is
// passed on, so the cameras and tracks are as before the call.
class GradientTracker : public FeatureTracker {
public:
    ~GradientTracker() override = default;

    // Extends every track of the first camera's features that has no feature in the second camera, then
    // removes the first camera's untracked features and records the cameras as matched both ways.
    void updateTracks(Camera* first, Camera* second) override;
    // The given tracks only (those with a feature in the first camera and none in the second); removes no
    // feature.
    void updateTracks(Camera* first, Camera* second, const std::vector<FeatureTrack*>& tracks);
    // Tracks the features (of the first camera) over the workers and appends the found ones to the second
    // camera, in feature order. Features of golden user tracks are never tracked.
    void trackFeatures(Camera* first, Camera* second, const std::vector<Feature*>& features);

    // The feature found in the second camera, already added to the track, or null.
    virtual Feature* extendFeatureTrack(FeatureTrack* track, Feature* feature, Camera* second,
                                        ImageWindowTracker& windowTracker) const;

    float maxWindowScale = 3.0f;

protected:
    // The coarse-to-fine scheme: tracks the feature's window from level min(L - 2, 8) down to 0 of both
    // cameras' image mip chains, skipping levels narrower than minLevelWidth (or of 3 texels or less),
    // lower than 4 texels or wider than maxWindowScale x 720. Gives the displacement in level-0 pixels and
    // the two level-0 scales (level-0 pixels per feature unit); false when either chain has no pixels.
    template <class Predictor>
    bool trackLevels(const Feature& feature, const Camera& second, ImageWindowTracker& windowTracker,
                     const Predictor& predictor, int minLevelWidth, GvVec2& d, float& scaleA, float& scaleB) const;
    // The window buffer side the workers' trackers need.
    int windowResolution() const;
};

} // namespace Zelkor::Geomkit
