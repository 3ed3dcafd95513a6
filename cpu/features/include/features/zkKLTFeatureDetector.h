#pragma once

#include "features/zkFeatureDetector.h"
#include "features/zkKLTFeatureDetection.h"

namespace Zelkor::Geomkit {

// Minimum-eigenvalue corners of a camera's gradient image, selected with a separation from each other,
// from the camera's existing features and from a border of patchSize + 1 working pixels, optionally
// refined to sub-pixel positions through the camera's gradient mip chain (refined features that land on
// an occupied pixel or in the border are dropped). The camera's existing features are read, never moved.
class KLTFeatureDetector : public FeatureDetector, public KLTParameters {
public:
    std::vector<Feature*> detectFeatures(Camera* camera, int count, bool selectAll) override;

    int patchSize = 5;
    int featureSeparation = FEATURE_SEPARATION;
    float featureSpread = FEATURE_SPREAD;
    int minFeatureSeparation = 0;
    bool refine = true;
};

} // namespace Zelkor::Geomkit
