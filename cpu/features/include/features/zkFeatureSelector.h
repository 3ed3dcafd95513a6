#pragma once

#include <imaging/zkTexture.h>
#include <imaging/zkVector.h>

#include <vector>

namespace Zelkor::Geomkit {

// Picks, from candidate positions ordered strongest first, those that keep a square separation from
// each other, from existing features and from the map's border, relaxing the separation step by step
// when too few are found.
//
// The byte map covers the positions' pixel grid: map pixel (i, j) stands for the positions with
// int(x) = i and int(y) = j. Its values: 0 free, bit 0 blocked, bit 1 a feature on the pixel. The map's
// contents on entry do not matter; on return it holds the last pass's blocking.
struct FeatureSelector {
    static constexpr unsigned char kBlocked = 1;
    static constexpr unsigned char kOccupied = 2;

    int separation = 0;    // half-side of the square blocked around each feature
    int minSeparation = 0; // relaxation never goes below this
    int count = 0;         // features wanted
    int border = 0;        // width of the blocked band along the map's edges
    bool selectAll = false; // take every candidate that fits instead of stopping at count

    // Appends the indices of the selected candidates to selected, in candidate order of each pass.
    // existing, when given, holds the positions of features already present.
    void process(ZkTextureByte& map, const std::vector<GvVec2>& candidates, std::vector<int>& selected,
                 const std::vector<GvVec2>* existing = nullptr) const;

    // One pass: the map cleared with its border band blocked and the selected and existing features
    // blocked at separation s, then candidates taken in order until the limit.
    void selectionPass(ZkTextureByte& map, const std::vector<GvVec2>& candidates, std::vector<int>& selected,
                       const std::vector<GvVec2>* existing, int s) const;
};

} // namespace Zelkor::Geomkit
