/*
 * Starts a track for the camera's features that have none, handing the new tracks to the scene,
 * and asks the detector for more features once too few are tracked.
 */
#include "features/zkFeatureTracker.h"

#include "features/zkFeatureDetector.h"

#include <geometry/zkCamera.h>
#include <geometry/zkFeature.h>
#include <geometry/zkFeatureTrack.h>
#include <geometry/zkScene.h>

#include <memory>

namespace Zelkor::Geomkit {

std::vector<FeatureTrack*> FeatureTracker::initializeNewTracks(Camera* camera, bool valid)
{
    std::vector<FeatureTrack*> added;
    if (!camera)
        return added;
    for (Feature* feature : camera->getFeatures()) {
        if (feature->hasFeatureTrack())
            continue;
        auto track = std::make_unique<FeatureTrack>();
        track->addFeature(feature, 1.0f);
        if (featurePatchSize > 0 && !track->setAppearance(feature, featurePatchSize))
            track->setValid(false);
        if (!track->getIsValid() || !scene)
            continue; // destroying the track detaches the feature
        // The scene gets the track before release(), so if adding throws, the unique_ptr still
        // frees it.
        scene->addFeatureTrack(track.get());
        FeatureTrack* kept = track.release();
        kept->setValid(valid);
        added.push_back(kept);
    }
    return added;
}

bool FeatureTracker::detectFeatures(Camera* camera, int count, float fraction)
{
    if (!camera)
        return false;
    int tracked = 0;
    for (const Feature* feature : camera->getFeatures())
        if (feature->hasFeatureTrack() && !feature->getFeatureTrack()->getIsGolden())
            ++tracked;
    // Adding 0.5 rounds to nearest: count 50 and fraction 0.75 give 37.5 and a target of 38. With
    // 30 tracked, the detector is asked for 20.
    const int target = int(float(count) * fraction + 0.5f);
    if (!detector || tracked >= target)
        return false;
    return !detector->detectFeatures(camera, count - tracked, false).empty();
}

} // namespace Zelkor::Geomkit
