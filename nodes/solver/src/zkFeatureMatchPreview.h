#pragma once

// The matches that the "Preview Alignment" display shows at a frame that is no analysis key. A member
// of the viewer overlay (SolverOverlayKnob), built with it.
//
// The overlay only reads it: getIsProcessing tells whether a computation is running (the overlay then
// leaves its list alone), updateMatchesFromCache brings the list up to date for the node's current frame
// and answers whether it could, getMatches gives the list. Until the preview's computation and its cache
// land, no frame has a preview: updateMatchesFromCache answers false and the list stays empty.

#include "zkSolverRecords.h"

#include <Qv/Image/Lock.h>

#include <atomic>
#include <vector>

namespace Zelkor::Binoq {

class B_Solver;

class FeatureMatchPreview {
public:
    // Throws std::runtime_error when the host cannot make the preview's lock.
    FeatureMatchPreview() = default;
    FeatureMatchPreview(const FeatureMatchPreview&) = delete;
    FeatureMatchPreview& operator=(const FeatureMatchPreview&) = delete;

    const std::vector<FeatureMatch>& getMatches() const { return _matches; }
    bool getIsProcessing() const { return _processing.load(); }
    // Reads the matches of the node's current frame; false, the list unchanged, when there are none.
    bool updateMatchesFromCache(B_Solver* node);

private:
    Qv::Image::ReadWriteLock _lock;
    std::atomic<bool> _processing{false};
    std::vector<FeatureMatch> _matches;
};

} // namespace Zelkor::Binoq
