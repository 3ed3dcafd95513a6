#pragma once

// Pull-push hole filling: fills the pixels of an image that a weight image marks as missing or unreliable
// with values spread from the reliable pixels around them, over a pyramid of half-resolution levels. The pull
// passes build ever coarser weighted means of image and weights; the push passes bring the coarse values back
// down wherever the finer weights are below 1 (krpPullPushPasses.h).
//
// A plain value, built on the caller's stack for one render with the render's scratch-image manager; it
// keeps no image between calls. The coarser levels are scratch images of the manager, on its current device,
// and are released before process returns; the finest level is the image and weights to fill themselves.

#include "bridge/krpBufferManager.h"

#include "KRP/CodeGen/Flags.h"
#include "KRP/Image/Image.h"
#include "KRP/Math/Rect.h"

#include <vector>

namespace KRP::PictureBuilder {

class PullPush {
public:
    // The nodes and algorithms pass the code-generation flags 19; both kernels are launched with flags.
    PullPush(KRP::Utils::BufferManagement::BufferManager& manager, KRP::CodeGen::Flags flags);

    // Fills image into output by weights. image has at least one pixel and any number of float channels;
    // weights has image's width and height and one float channel (or one per image channel; values outside
    // [0, 1] act as the nearer end, NaN as 0); output has image's width, height and channel count. Each image
    // is used from its own top-left corner, so pixel (x, y) of one matches pixel (x, y) of the others counted
    // from their corners. Pixels of weight 1 keep their values, pixels of weight 0 take values spread from the
    // samples around them, weights in between mix the two; a sample with a NaN or infinite channel counts as a
    // hole. With nothing known at all, or an image one pixel wide or high (a single level), output is image.
    //
    // Neither image nor weights is modified; output may be image itself and may lie on another device than
    // the manager's current one (it is written where it lies). image and weights are the finest level: the
    // first pull and the last push read them, and that push writes each pixel of output once. Where output lies
    // on the manager's current device with contiguous rows and shares no pixels with image or weights, the push
    // writes it directly, so a failure part-way may leave it partly written; otherwise the fill goes to a
    // scratch image copied into it last. When output is (a view of) one of the manager's scratch images and an
    // allocation of the fill moves the manager to the CPU, the result goes to the scratch image's CPU copy,
    // which is what the manager's entry and its handles then hold. Mismatched arguments raise
    // Zelkor::Base::Assert before any work; allocation and launch failures of the framework and the manager
    // pass to the caller (on a GPU the manager first moves to the CPU when an allocation fails).
    void process(KRP::Image::Image const& image, KRP::Image::Image const& weights, KRP::Image::Image const& output);

    // The level rectangles for rect, finest first (PullPushResolutions).
    std::vector<Zelkor::Math::Rect<int>> getPyramidResolutions(Zelkor::Math::Rect<int> const& rect) const;

    // One pass between adjacent levels (PullPass and PushPass) with this filler's flags.
    void pull(KRP::Image::Image const& fineWeights, KRP::Image::Image const& fineImage,
              KRP::Image::Image const& coarseWeights, KRP::Image::Image const& coarseImage) const;
    void push(KRP::Image::Image const& coarseWeights, KRP::Image::Image const& coarseImage,
              KRP::Image::Image const& fineWeights, KRP::Image::Image const& fineImage) const;

private:
    KRP::Utils::BufferManagement::BufferManager& _manager;
    KRP::CodeGen::Flags _flags;
};

} // namespace KRP::PictureBuilder
