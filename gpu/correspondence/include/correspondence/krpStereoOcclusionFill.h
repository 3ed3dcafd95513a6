#pragma once

// Occlusion fill of a pair of stereo fields. A pixel that the other view does not see has nothing to match: the
// window matching carries the nearer surface's disparity into it, which fattens foreground objects on the side
// they hide. After the finest level, every pixel whose vector the other field does not lead back from (within
// 1 pixel along x, or whose match leaves the other view) takes the vector of the nearest confirmed pixel on its
// row, left or right, whichever surface lies farther from the cameras: what such a pixel sees is the
// background the nearer surface hides in the other view.

#include "bridge/krpImageTuple.h"

#include "KRP/CodeGen/Flags.h"

namespace KRP::NLTDE {

using KRP::Common::ImageTuple::ImageTuple;

class StereoOcclusionFill {
public:
    explicit StereoOcclusionFill(KRP::CodeGen::Flags flags) : _flags(flags) {}

    // vectors: the solver's field pair (field i on the grid of view 1 - i, pointing into view i; field 1 the
    // left view's, whose disparities point left), filled in place. scratch: two two-channel images of the
    // fields' size, overwritten.
    void process(ImageTuple const& vectors, ImageTuple const& scratch) const;

private:
    KRP::CodeGen::Flags _flags;
};

} // namespace KRP::NLTDE
