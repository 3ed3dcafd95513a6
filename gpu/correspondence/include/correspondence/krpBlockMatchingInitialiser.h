#pragma once

// The start of a solve at its coarsest level. The warps of a level linearise the data term around the
// current field, so on their own they lock on only to matches within a pixel or two of where they start;
// starting the coarsest level from zero fields would bound the reach of the whole solve to that. This
// operator instead starts both fields from an exhaustive search: for every pixel, the integer offset within
// the search range whose NCC window (luma, as in the data term) correlates best, refined to sub-pixel; matches
// that are weak or that the other field does not lead back from (left-right check, 1 px) are replaced by the
// median of the trusted matches around them. The warps then refine from there.
//
// At every finer level, the upsampled fields are re-assigned (see reassign) before the level's warps.

#include "correspondence/krpNLTDEParameters.h"

#include "bridge/krpImageTuple.h"

#include "KRP/CodeGen/Flags.h"

namespace KRP::NLTDE {

using KRP::Common::ImageTuple::ImageTuple;

class BlockMatchingInitialiser {
public:
    // The searched offsets, [-x, x] x [-y, y] pixels of the level.
    struct Range {
        int x = 0;
        int y = 0;
    };

    explicit BlockMatchingInitialiser(KRP::CodeGen::Flags flags) : _flags(flags) {}

    // The range searched on a level of the given width: a quarter of the width along x and one pixel along y
    // in stereo (disparity is mostly horizontal), an eighth of the width both ways in motion.
    static Range searchRange(int width, MotionType motionType);

    // Writes fields 0 and 1 (two-channel, the level's size) from frames 0 and 1 of the level (four-channel,
    // luma in alpha). matches: two four-channel images of the level's size, overwritten (scratch).
    void process(ImageTuple const& frames, ImageTuple const& matches, ImageTuple const& vectors,
                 MotionType motionType, int halfWindow) const;

    // Re-assignment after upsampling to a finer level and between warps: a depth edge blurred by the coarser
    // level leaves blends of the two surfaces that no warp can pull over. Every pixel tries its own vector and
    // those of the pixels 2, 4, 8 and 16 pixels away along both axes, by the NCC of its window at the vector's
    // arrival, and takes the best. The window's samples are weighted by their likeness in colour to the pixel
    // and their closeness to it, so that at a depth edge the pixel is matched by its own surface rather than by
    // the more textured one its window reaches into. scratch: two two-channel images of the level's size.
    void reassign(ImageTuple const& frames, ImageTuple const& vectors, ImageTuple const& scratch,
                  int halfWindow) const;

private:
    KRP::CodeGen::Flags _flags;
};

} // namespace KRP::NLTDE
