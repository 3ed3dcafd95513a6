#pragma once

// The frame interpolator: the picture a fraction t of the way from a first picture (t = 0) to a second one
// (t = 1), given the two dense vector fields that connect them (the two disparity fields of a stereo pair for
// a view between the views, or the forward and backward motion of two frames for a frame between them).
//
// Each picture is moved to the in-between position along its own field: its consistent samples (where the two
// fields agree, by the occlusion estimator's coherence test) are splatted there carrying their vectors back to
// their origins, so that a backward warp along the splatted field moves the picture there. A combined matte
// then chooses per pixel between the two moved pictures: the nearer picture by t, but not where its splat left
// holes or where a motion edge landed, and always the picture that alone shows what is hidden in the other
// (src/krpInterpolationKernels.h); samples whose vectors leave the image decide for their own picture. Around
// motion edges the result is replaced by a softer cross-fade of two warps along the forward-splatted,
// pull-push-filled fields (the edge correction), whose region can be written to the alpha channel.
//
// The caller's images are only read (the warps convert to sRGB in scratch images), so pictures that share the
// host's planes stay as they were, also after a fall-back of the manager to the CPU. Every working image is a
// scratch image of the manager with the working bounds (the first picture's size at the origin), on its
// current device, released before process returns. Mismatched arguments raise Zelkor::Base::Assert before any
// work; framework and allocation failures pass to the caller.
//
// A plain value built on the caller's stack for one render.

#include "bridge/krpBufferManagedImage.h"
#include "bridge/krpBufferManager.h"

#include "KRP/CodeGen/Flags.h"
#include "KRP/Image/Image.h"
#include "KRP/Image/Info.h"

namespace KRP::PictureBuilder {

class FrameInterpolator {
public:
    using Image = KRP::Image::Image;
    using BufferManagedImage = KRP::Utils::BufferManagement::BufferManagedImage;

    // simple selects the cross-fade of the edge correction alone instead of the full road; no caller sets it.
    FrameInterpolator(KRP::Utils::BufferManagement::BufferManager& manager, bool simple, KRP::CodeGen::Flags flags);

    // Growth (positive) or shrinking (negative) of the edge-correction region in pixels; default 1.
    void setAdjustEdges(float adjust) { _adjustEdges = adjust; }
    // Feather (Gaussian sigma) of the edge-correction region; default 2.
    void setFeatherEdges(float feather) { _featherEdges = feather; }
    // With a four-channel output, its alpha holds the feathered edge-correction region.
    void setOutputEdgesToAlpha(bool on) { _outputEdgesToAlpha = on; }
    // Lanczos filtering of the colour warps (else bilinear); default on.
    void setUseLanczos(bool on) { _useLanczos = on; }

    // Writes the picture at fraction t (0 to 1) into output. first, second and output have one size and one
    // channel count (1 to 4, float); vectors has that size and four float channels: 0 and 1 the second picture's
    // vectors into the first, 2 and 3 the first picture's into the second. Each image is used from the corner
    // of its own bounds; output keeps its own bounds.
    void process(Image const& first, Image const& second, Image const& vectors, float t, Image& output);

    // The full road on scratch handles at the working bounds; output is written whole.
    void processAdvanced(BufferManagedImage& first, BufferManagedImage& second, BufferManagedImage& secondToFirst,
                         BufferManagedImage& firstToSecond, float t, Image const& output) const;
    // The edge-correction cross-fade alone: both pictures warped along their forward-splatted, filled fields,
    // blended by t.
    void processSimple(BufferManagedImage& first, BufferManagedImage& second, BufferManagedImage& secondToFirst,
                       BufferManagedImage& firstToSecond, float t, Image const& output) const;

    // The four-channel layer differences of a two-channel field (krpLayerDifferences).
    void getLayerDifferences(Image const& field, Image const& layers) const;
    // The one-channel matte choosing the first pass's picture (1) or the second's (0) from both passes' splatted
    // layer differences, occluded coverages and hole masks (index 0 pass 1, index 1 pass 2).
    void generateCombinedMatte(BufferManagedImage* const* layers, BufferManagedImage* const* occludedCoverage,
                               BufferManagedImage* const* holes, Image const& matte, float t) const;

private:
    struct Pass;
    // The motion edges, pull-push-filled field and coverages of one pass, and its two warps.
    void runPass(Pass& pass, Image const& ones, Image const& scratch) const;
    // The pull-push-filled field of a pass: its vectors where they are consistent, filled elsewhere.
    void fillInconsistentVectors(Image const& field, Image const& coherence, Image const& edges, Image const& filled,
                                 Image const& scratch) const;
    KRP::Image::Info description(int channels) const;

    KRP::Utils::BufferManagement::BufferManager& _manager;
    bool _simple;
    float _adjustEdges = 1.0f;
    float _featherEdges = 2.0f;
    bool _outputEdgesToAlpha = false;
    bool _useLanczos = true;
    KRP::Image::Info _maskDescription;
    KRP::Image::Info _vectorDescription;
    KRP::Image::Info _colourDescription;
    KRP::CodeGen::Flags _flags;
};

} // namespace KRP::PictureBuilder
