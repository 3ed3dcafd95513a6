#pragma once

#include "features/zkFeatureTracker.h"
#include "features/zkKeypointMatcher.h"

#include <geometry/zkPointainer.h>

namespace Zelkor::Geomkit {

class Feature;

// One feature in each of three cameras, in camera order.
struct FeatureTriplet {
    Feature* a = nullptr;
    Feature* b = nullptr;
    Feature* c = nullptr;
};

// Joins keypoints of three consecutive cameras A, B, C into tracks where their descriptors agree and the
// motion through B is smooth, with no rigid model: the scene may deform.
class KeypointNonRigidTracker : public FeatureTracker {
public:
    // rate: the share of the triplets past the median whose excess sets the cut (see getValidTracks);
    // distanceLimit: the largest move, in conditioned units, from A to B and from B to C.
    explicit KeypointNonRigidTracker(float rate = 0.25f, float distanceLimit = 0.1f)
        : rate(rate), distanceLimit(distanceLimit)
    {
    }

    // Two cameras: nothing (the tracker needs three).
    void updateTracks(Camera*, Camera*) override {}
    // Matches, judges and joins the triplets of A, B and C into tracks (new ones join the scene; without a
    // scene only existing tracks grow), features added with strength 1.
    void updateTracks(Camera* a, Camera* b, Camera* c);

    // For each keypoint of A: its two nearest keypoints by descriptor among B's and C's must be one of
    // each, A's nearest keypoint to the one of C must be itself, and A to B and B to C must each move less
    // than the distance limit.
    void calculateFeatureMatches(Camera* a, Camera* b, Camera* c, Pointainer<FeatureTriplet>& triplets) const;
    // Smoothness |a - 2 b + c|^2 (pixels): triplets at most the median are valid; of the others, those whose
    // excess over the median is below the larger of the excess at rank int(n x rate) (decreasing order;
    // no such bound past the end) and 1.4826 x TRACK_OUTLIER_THRESHOLD x the median excess.
    std::vector<FeatureTriplet*> getValidTracks(const Pointainer<FeatureTriplet>& triplets) const;

    float rate;
    float distanceLimit;
};

} // namespace Zelkor::Geomkit
