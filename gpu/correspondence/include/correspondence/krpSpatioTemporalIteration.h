#pragma once

// One iteration of the three-frame solver's preconditioned primal-dual scheme for one view's three fields (slots:
// previous, current, next frame), in one parallel pass over runs of their rows: the spatial dual steps of the
// frames whose updateFrame switch is set and the temporal dual steps of the links (SpatioTemporalDualUpdater's
// values), then the primal steps relaxed by the acceleration factor (PrimalUpdater::processThreeFrames's values),
// each field limited to the level's diagonal.

#include "correspondence/krpNLTDEParameters.h"

#include "bridge/krpImageTuple.h"

#include "KRP/CodeGen/Flags.h"

#include <vector>

namespace KRP::NLTDE {

using KRP::Common::ImageTuple::ImageTuple;

class SpatioTemporalIteration {
public:
    explicit SpatioTemporalIteration(KRP::CodeGen::Flags flags) : _flags(flags) {}

    // vectors, fixedPoint, taylorCoefficients, otherVectors (the other view's fields), occlusions and masks (none,
    // or three) hold one image per slot, all of one size; dual and weights the spatial images of slots 0 to 2, then
    // the temporal images of links 3 (slot 0 with slot 1) and 4 (slot 2 with slot 1), the energy's temporalPairs.
    // Alignment is active when the list holds exactly three blocks (current, previous, next frame). With
    // freshDuals the duals are taken as 0 (the first iteration of a warp): they need not be zeroed first. With
    // followed, the caller's next call is another iteration of the same images (without freshDuals): this one
    // makes the duals that the next one would otherwise make first.
    void process(ImageTuple const& vectors, ImageTuple const& dual, ImageTuple const& weights,
                 ImageTuple const& fixedPoint, ImageTuple const& taylorCoefficients, ImageTuple const& otherVectors,
                 ImageTuple const& occlusions, ImageTuple const& masks, std::vector<float const*> const& alignment,
                 NLTDE_Energy const& energy, float acceleration, bool freshDuals, bool followed);

    // The number of runs of rows of parity 0 (parity 1 has one more) for a field of the given size whose temporal
    // links reach margin rows: 1 (one run, no neighbours) for small fields or fields too low for runs at least
    // 4 max(2, margin) rows high; else a multiple of the thread count where the height allows. The fields do not
    // depend on it.
    static int RunsFor(int width, int height, int margin);

private:
    KRP::CodeGen::Flags _flags;
    // The parity of the next call's runs, and whether the last call made their edges' duals.
    int _parity = 0;
    bool _edgesMade = false;
};

} // namespace KRP::NLTDE
