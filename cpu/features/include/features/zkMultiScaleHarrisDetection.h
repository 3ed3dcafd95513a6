#pragma once

#include "features/zkScaleSpaceKeypoint.h"
#include "features/zkScaleSpacePyramid.h"

#include <memory>
#include <vector>

namespace Zelkor::Geomkit {

struct MultiScaleHarrisParameters {
    static constexpr int MAX_ANGLES = 4;               // orientations per location at most
    static constexpr int ORIENTATION_HIST_BINS = 36;
    static constexpr float CORNER_MAP_SIGMA = 1.0f;    // blur of a corner map before refinement
    static constexpr float GRADIENT_GAUSSIAN_SIGMA = 1.0f; // structure-tensor window
    static constexpr int FEATURE_SEPARATION = 4;
    static constexpr double SEARCH_RADIUS_FACTOR = 1.5;
    // The corner response below which a corner counts as faint: the threshold of callers that take every
    // candidate above a contrast rather than a count (as a contrast threshold, one rule for any picture).
    static constexpr float FAINT_RESPONSE = 0.025f;
};

// One run of the multi-scale Harris detector over a built pyramid: corners of the scale-normalised
// Harris response that are also maxima of the scale-normalised Laplacian across neighbouring levels,
// with sub-pixel position, scale and strength.
//
// The result does not depend on the number of workers: the 2x2 search blocks are anchored to the
// search window, and the candidates are sorted by strength with ties in position order (y, then x).
class MultiScaleHarrisFeatureDetection {
public:
    MultiScaleHarrisFeatureDetection(ScaleSpacePyramid& pyramid, std::vector<ScaleSpaceKeypoint>& candidates,
                                     float relativeStrength = 1.0f)
        : _pyramid(pyramid), _candidates(candidates), _relativeStrength(relativeStrength)
    {
    }

    // buildMaps, detectKeypoints, clearMaps; nothing found when the pyramid has no working image.
    void run();

    // The corner map of levels 1 to L - 2, the ones searched (times the pyramid's mask, when it has one),
    // and the Laplacian map of every level. Leaves the level images' edge method set to clamp.
    void buildMaps();
    // Searches levels 1 to L - 2 (every level in one fork, then the refinement and strength of every
    // candidate in another) and fills the candidates, strongest first.
    void detectKeypoints();
    void clearMaps();

    // Strongest first; equal strengths in position order (y, then x).
    static bool featureIsStronger(const ScaleSpaceKeypoint& a, const ScaleSpaceKeypoint& b);

    // The scale unit of level n in level-0 pixels: 6 times its accumulated blur.
    double scaleUnit(int n) const;
    // The candidate search radius of level p.
    int searchRadius(int p) const;

    // Candidates whose corner response is below it are left out (0: none), their local mean never taken.
    float minimumResponse = 0.0f;

    std::unique_ptr<ZkTextureF[]> laplacianMaps;
    std::unique_ptr<ZkTextureF[]> cornerMaps;

private:
    // The first of the levels of a sixteenth of level 0's texels or fewer, too small to share among the
    // workers.
    int firstSmallLevel() const;

    ScaleSpacePyramid& _pyramid;
    std::vector<ScaleSpaceKeypoint>& _candidates;
    float _relativeStrength;
};

// Local strength of a corner response Q against its local mean m, weighted by relativeStrength:
// (Q / m - Q) relativeStrength + Q; 0 when m is 0 or the result is not finite.
float harrisStrength(float response, float localMean, float relativeStrength);

} // namespace Zelkor::Geomkit
