#pragma once

#include <imaging/zkMipTex.h>
#include <imaging/zkVector.h>

#include <vector>

namespace Zelkor::Geomkit {

// Moves corner positions to sub-pixel accuracy: on each level of a gradient mip chain, coarse to fine,
// an iterated least-squares fit of the point that the gradients of an 11 x 11 window point through,
// each worker on its own share of the positions. A refinement that drifts MAX_UPDATE level pixels or
// more on a level leaves the position as it was before that level.
class FeatureRefiner {
public:
    static constexpr double MAX_UPDATE = 7.0;
    static constexpr double MIN_UPDATE = 0.05;
    static constexpr int MAX_ITERATIONS = 25;
    static constexpr int PATCH_SIZE = 5;

    // Refines the positions in place; scale converts a position to level-0 pixels of the chain. Starts
    // at the level that brings level 0 to about 720 x 576.
    void process(std::vector<GvVec2>& positions, const ZkMipTexVec2& gradientPyramid, double scale) const;
    // One level; scale converts a position to that level's pixels.
    void processLevel(std::vector<GvVec2>& positions, const ZkTextureVec2& gradient, double scale) const;
    // The refined position of one feature on one level (the position itself when the fit drifts).
    GvVec2 refine(GvVec2 position, const ZkTextureVec2& gradient, double scale) const;
    // The first level refined for a chain whose level 0 is width x height.
    static int startLevel(int width, int height);

    int patchSize = PATCH_SIZE;
};

} // namespace Zelkor::Geomkit
