#pragma once

// The passes of pull-push hole filling on framework images, for PullPush (krpPullPush.h) and for algorithms
// that keep their own pyramids.
//
// A pull-push pyramid is a list of levels, finest first, each an image and a weight image of the same width
// and height; every level is used relative to its own top-left corner, so coarse pixel (i, j) is centred on the fine
// pixels (2i, 2j) to (2i + 1, 2j + 1) counted from the fine level's corner. Weights say how reliable each
// pixel is, from 0 (a hole to fill) to 1 (a sample to keep); values outside [0, 1] act as the nearer end, and
// NaN, or a non-finite value in a channel the weight governs, acts as 0. Image channel c is governed by
// weight channel min(c, weight channels - 1). What the two kernels compute is documented with them
// (gpu/matching/src/krpPullPushKernels.h).

#include "KRP/CodeGen/Flags.h"
#include "KRP/Image/Image.h"
#include "KRP/Math/Rect.h"

#include <vector>

namespace KRP::PictureBuilder {

// The level rectangles of a pyramid over rect, finest first: rect itself, then each coordinate c replaced by
// floorf(c x 0.5f) in turn, until a rectangle is empty or equals the one before (not included). An empty rect
// gives no level. For (0, 0, w, h) that is 1 + floor(log2(min(w, h))) levels: 1920 x 1080 gives 11, the last
// 1 x 1.
std::vector<Zelkor::Math::Rect<int>> PullPushResolutions(Zelkor::Math::Rect<int> const& rect);

// One pull pass, kernel krpPull on the device of fineImage: writes the coarse level's image and weights (over
// the coarse image's bounds) from the fine level's. One push pass, kernel krpPush on the device of
// coarseImage: mixes the coarse level into the fine level's image and weights (over the fine image's bounds)
// where the fine weights are below 1.
//
// All four images are float images; the image and the weights of one level have the same width and height;
// both images have the same channel count and both weight images the same channel count. Anything else raises
// Zelkor::Base::Assert before a launch; a level without pixels launches nothing. Framework errors (a failing
// device, images on different devices) propagate unchanged.
void PullPass(KRP::Image::Image const& fineWeights, KRP::Image::Image const& fineImage,
              KRP::Image::Image const& coarseWeights, KRP::Image::Image const& coarseImage, KRP::CodeGen::Flags flags);
void PushPass(KRP::Image::Image const& coarseWeights, KRP::Image::Image const& coarseImage,
              KRP::Image::Image const& fineWeights, KRP::Image::Image const& fineImage, KRP::CodeGen::Flags flags);

// A push pass that leaves the fine level as it is, kernel krpPushInto on the device of coarseImage: writes
// what PushPass would leave in fineImage into output (over the output's bounds), and no weights. output is a
// float image of fineImage's width, height and channel count (else Zelkor::Base::Assert) and shares no pixels
// with the fine level.
void PushIntoPass(KRP::Image::Image const& coarseWeights, KRP::Image::Image const& coarseImage,
                  KRP::Image::Image const& fineWeights, KRP::Image::Image const& fineImage,
                  KRP::Image::Image const& output, KRP::CodeGen::Flags flags);

// Pulls from level 0 to the coarsest level in turn, then pushes back down to level 0, so that level 0 ends
// filled: samples of weight 1 keep their values, holes take values spread from the samples around them, and
// weights in between mix the two. Level 0 is filled in place; the coarser levels are overwritten. With three
// levels or more the first two pulls are one launch (kernel krpPullTwice): each band of level 2 pulls the
// level 1 rows it reads into a buffer of its own and writes the level 1 rows it stands for from there, so
// level 1 is not read back from memory by a second pull. The two lists must have the same length (else
// Zelkor::Base::Assert); with one level nothing runs.
void PullPushLevels(std::vector<KRP::Image::Image> const& weightPyramid,
                    std::vector<KRP::Image::Image> const& imagePyramid, KRP::CodeGen::Flags flags);

// The same passes with level 0 read only: the last push writes level 0's fill into output (PushIntoPass), so
// level 0 can be an image and weights that must stay as they are, and the fill costs one read of them and
// one write of output. With three levels or more the last two pushes are one launch (kernel krpPushTwiceInto):
// each band of output pushes the level 1 rows it reads into a buffer of its own, so level 1 keeps the values
// the pull left in it and its pushed values never go to memory. The pyramids need at least two levels (else
// Zelkor::Base::Assert).
void PullPushLevelsInto(std::vector<KRP::Image::Image> const& weightPyramid,
                        std::vector<KRP::Image::Image> const& imagePyramid, KRP::Image::Image const& output,
                        KRP::CodeGen::Flags flags);

// PullPushLevelsInto over pyramids whose level 1 already holds the pull of level 0 (made as level 0's rows
// were produced, PullPushFromRows): the pulls start from level 1.
void PullPushPulledLevelsInto(std::vector<KRP::Image::Image> const& weightPyramid,
                              std::vector<KRP::Image::Image> const& imagePyramid, KRP::Image::Image const& output,
                              KRP::CodeGen::Flags flags);

} // namespace KRP::PictureBuilder
