#pragma once

// The solver's tables for motion between two frames of one view, laid over the shared defaults of NLTDE_DefaultsSetter
// (which the disparity solves keep). Motion pays for every pixel of the finest level (up to 1024 px wide), so its
// tables spend the work where the error falls most: one warp at the finest level with no flattening pass after it, two
// warps of 10 iterations at the coarser levels (re-assigned only after the upsampling into the level, not again before
// the second warp), four prior links, 5 x 5 data and re-assignment windows, a data-term gain of 0.3 at every level (1.5
// at the finest two and 1 below in the shared table: the weaker data term leaves more to the prior, which the smooth
// motions between frames reward), and a 3 x 3 joint bilateral upsampling into the finest level and to full resolution.
//
// Level mapping as NLTDE_DefaultsSetter's: entry 0 is the finest level of a full pyramid (the motion solve handler
// gives the finest level of a shallower pyramid entry 0's warps too).

#include "correspondence/krpNLTDEParameters.h"

#include <array>
#include <vector>

namespace KRP::NLTDE {

class MotionDefaultsSetter {
public:
    // Replaces whatever both lists hold by the five default entries with the motion tables below laid over them.
    static void process(std::vector<NLTDE_Energy>& energies, std::vector<NLTDE_SolverSetUp>& setUps);

    // Per-level tables, entry 0 (the finest level of a full pyramid) first.
    static constexpr std::array<int, 5> _numberOfWarps{1, 2, 2, 2, 2};
    static constexpr std::array<float, 5> _dataTermGain{0.3f, 0.3f, 0.3f, 0.3f, 0.3f};
    static constexpr std::array<int, 5> _NLNeighbourhoodSize{4, 4, 4, 4, 4};
    static constexpr std::array<int, 5> _NCCHalfWindowSize{2, 2, 2, 2, 2};
    static constexpr std::array<int, 5> _upsamplerRadius{1, 2, 2, 2, 2};

    // Scalar tables.
    static constexpr int _numberOfPrimalDualIterations = 10;
    // No flattening pass after the finest level's warps.
    static constexpr int _numberOfPrimalDualIterationsForFlattening = 0;
    // A level's second warp starts from the first's fields as they are.
    static constexpr bool _reassignBeforeLaterWarps = false;
};

} // namespace KRP::NLTDE
