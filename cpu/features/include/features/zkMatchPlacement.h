#pragma once

#include <vector>

namespace Zelkor::Geomkit {

class Camera;
struct FeatureMatch;

// Places each match's right feature where the left feature's image window is found in the right image.
// Keypoints of two images that show one structure need not lie on the same point of it (each is the
// corner response's maximum at its own level), and a matched pair may be a few pixels apart; the left
// keypoint's window, followed into the right image by Lucas-Kanade tracking on the mip levels 1 and 0,
// puts its right partner at the matching point. The window starts at the matched position, under the
// affine motion of the matches nearest to it on the left; a result MAX_MOVE or farther from the matched
// position, or without enough neighbours for the fit, leaves the match as it was.
//
// Needs both cameras' image mip chains at the same number of pixels per feature unit (otherwise nothing
// moves). Moves the right features: every right feature should belong to one match at most. The result
// does not depend on the number of workers.
void placeMatchesByWindowTracking(const Camera& left, const Camera& right, const std::vector<FeatureMatch*>& matches);

struct MatchPlacementParameters {
    static constexpr int NEIGHBOURS = 32;     // matches whose motion the window starts under
    static constexpr int WINDOW_RADIUS = 5;   // the window is 2 x 5 + 1 texels wide on each level
    static constexpr int ITERATIONS = 25;     // per level
    static constexpr float MAX_MOVE = 4.0f;   // feature units
};

} // namespace Zelkor::Geomkit
