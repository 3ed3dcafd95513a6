#pragma once

#include "features/zkScaleSpaceKeypoint.h"
#include "features/zkScaleSpacePyramid.h"

#include <vector>

namespace Zelkor::Geomkit {

class Camera;

// Log-polar gradient location-orientation descriptors of 136 values: a centre disc of 8 orientation
// bins and two rings of 8 sectors x 8 orientation bins, rotated by the keypoint's orientation and
// sized by its scale, sampled from the gradient image of the keypoint's own level. Each descriptor is
// scaled to unit length, clipped at 0.2 and scaled to unit length again (all zero where there is no
// gradient).
class KeypointDescriptorBuilder {
public:
    static constexpr int kDescriptorSize = 136;
    static constexpr float kClip = 0.2f;

    // Describes every keypoint (positions in the pyramid's source image pixels, as after
    // ScaleSpacePyramid::toImage), the orientation copies of one location together, the workers taking
    // chunks of locations as they become free. The pyramid must be the one the keypoints were detected on.
    static void buildDescriptors(const ScaleSpacePyramid& pyramid, std::vector<ScaleSpaceKeypoint>& keypoints);
    // Describes every Keypoint of the camera's feature list (other features are left untouched); the
    // pyramid must be the one they were detected on.
    static void buildDescriptors(Camera* camera, const ScaleSpacePyramid* pyramid);
    // The descriptor of one keypoint.
    static void describe(const ScaleSpacePyramid& pyramid, ScaleSpaceKeypoint& keypoint);
    // The descriptors of count keypoints that differ in their orientation only (same position, level
    // and scale): each is the one describe gives, the samples' positions, weights and angles computed once.
    static void describeLocation(const ScaleSpacePyramid& pyramid, ScaleSpaceKeypoint* const* keypoints, int count);
    // Unit length, values above the clip set to it, unit length again; an all-zero vector stays zero.
    static void normaliseAndClip(VectorXf& descriptor);
};

} // namespace Zelkor::Geomkit
