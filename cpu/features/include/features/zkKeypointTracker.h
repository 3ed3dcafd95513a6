#pragma once

#include "features/zkFeatureTracker.h"
#include "features/zkKeypointMatcher.h"

namespace Zelkor::Geomkit {

// Joins the features of two cameras into tracks by matching their keypoints (KeypointCameraMatcher):
// a matched right feature is added to the left feature's track, or, when it already has a track of its
// own, absorbs the left feature's track. Left features without a track are not matched into any.
class KeypointTracker : public FeatureTracker {
public:
    explicit KeypointTracker(float ratioThreshold = KeypointMatcherParams::MATCHING_THRESHOLD, bool checkInliers = true,
                             bool guidedMatching = false)
        : ratioThreshold(ratioThreshold), checkInliers(checkInliers), guidedMatching(guidedMatching)
    {
    }

    // Matches the cameras, extends or merges the tracks, and records the cameras as matched both ways
    // (also when nothing matched).
    void updateTracks(Camera* first, Camera* second) override;

    float ratioThreshold;
    bool checkInliers;
    bool guidedMatching;
};

} // namespace Zelkor::Geomkit
