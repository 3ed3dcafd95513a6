/*
 * Carries feature tracks over from the first camera to the second along the matches found between
 * them, then records each camera as matched with the other, even if no match came out.
 */
#include "features/zkKeypointTracker.h"

#include "features/zkKeypointCameraMatcher.h"

#include <geometry/zkCamera.h>
#include <geometry/zkFeature.h>
#include <geometry/zkFeatureTrack.h>

namespace Zelkor::Geomkit {

void KeypointTracker::updateTracks(Camera* first, Camera* second)
{
    if (!first || !second)
        return;
    KeypointCameraMatcher matcher(first, second, ratioThreshold, KeypointMatcherParams::GUIDED_MATCHING_DISTANCE,
                                  useCameraProjections, useHomography, guidedMatching, false, checkInliers);
    matcher.createMatches();
    for (const FeatureMatch* match : matcher.getMatches()) {
        Feature* l = match->first;
        Feature* r = match->second;
        // A match never starts a track here; the first camera's feature must already have one.
        if (!l->hasFeatureTrack())
            continue;
        if (r->hasFeatureTrack()) {
            // Features already in one track are left alone, so a track is not merged with itself.
            if (r->getFeatureTrack() != l->getFeatureTrack())
                r->getFeatureTrack()->mergeTrack(l->getFeatureTrack());
        } else {
            l->getFeatureTrack()->addFeature(r, match->score);
        }
    }
    first->addCameraMatch(second);
    second->addCameraMatch(first);
}

} // namespace Zelkor::Geomkit
