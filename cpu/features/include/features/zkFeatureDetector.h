#pragma once

#include <vector>

namespace Zelkor::Geomkit {

class Camera;
class Feature;

// A detector that adds new features to a camera: the features it returns are also appended to the
// camera's feature list, which owns them, with positions in the camera's full-resolution pixels.
class FeatureDetector {
public:
    virtual ~FeatureDetector() = default;
    // Up to count new features (more when selectAll takes every candidate that fits); none for a camera
    // without a working image.
    virtual std::vector<Feature*> detectFeatures(Camera* camera, int count, bool selectAll) = 0;
};

} // namespace Zelkor::Geomkit
