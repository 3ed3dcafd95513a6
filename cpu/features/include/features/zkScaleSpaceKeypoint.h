#pragma once

#include <binoq/zkMatrixTypes.h>
#include <imaging/zkVector.h>

namespace Zelkor::Geomkit {

// A keypoint of the multi-scale corner detector while it is detected, oriented and described: the
// fields a camera's keypoint receives from it. The position is in level-0 pixels of the pyramid during
// detection and orientation; the descriptor builder reads it in the image's pixels
// (ScaleSpacePyramid::toImage).
struct ScaleSpaceKeypoint {
    GvVec2 position;
    float strength = 0.0f;
    float response = 0.0f;    // the corner map's value at the position (0 within the strength's reach of the edge)
    int level = 0;            // pyramid level it was found at
    float scale = 0.0f;       // in image pixels
    float orientation = 0.0f; // radians in [0, 2 pi], from +x towards +y
    VectorXf descriptor;      // empty until described
};

} // namespace Zelkor::Geomkit
