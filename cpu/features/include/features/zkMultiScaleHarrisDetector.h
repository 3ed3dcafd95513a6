#pragma once

#include "features/zkFeatureDetector.h"
#include "features/zkScaleSpacePyramid.h"

namespace Zelkor::Geomkit {

// Multi-scale Harris keypoints of a camera's image (Keypoint features of type 2): detected on the scale-
// space pyramid of the camera's image mip chain, selected strongest first with a separation (in camera
// pixels, converted to the pyramid's working image) from each other and from the camera's existing
// features, then oriented; each secondary orientation adds a copy after the selection, so the result can
// hold up to four times count keypoints. Candidates whose corner response is below minimumResponse are
// never selected (the response is scale-normalised, for image values in [0, 1]: a contrast threshold, which
// gives a flat or enlarged picture, whose candidates are mostly faint, fewer keypoints than a detailed one).
class MultiScaleHarrisDetector : public FeatureDetector {
public:
    // Builds the pyramid from the camera's imageMipMap; nothing for a camera without a working image.
    std::vector<Feature*> detectFeatures(Camera* camera, int count, bool selectAll) override;
    // Detects on a pyramid already built from the camera's image (the one descriptors are built on next).
    std::vector<Feature*> detectFeatures(Camera* camera, ScaleSpacePyramid* pyramid, int count, bool selectAll);

    int edgeMargin = 0;
    int initialSeparation = 2;
    float relativeStrength = 1.0f;
    int minimumSeparation = 2;
    float minimumResponse = 0.0f;
};

} // namespace Zelkor::Geomkit
