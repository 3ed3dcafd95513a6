#pragma once

// Matches the sharpness of one view (the source) to a target image in the source's geometry (the other view
// rebuilt along the disparity), in CIE Lab. Each image is split into three layers: a fine noise layer (what
// an edge-aware guided filter of radius 3 removes), a low-frequency base (a Gaussian of sigma "edge scale"
// of the denoised image) and the edge detail between them. Two modes:
//
//   Match Edges: the source keeps its own detail, scaled per pixel by a gain, the ratio of the local
//   contrast (standard deviation over an 11 x 11 box) of the target's detail to the source's. The gain is
//   limited to [0, 2], averaged over an 11 x 11 box and blended towards 1 by 1 - strength. The source's
//   image structure stays.
//   Reconstruct Edges: the source's detail is replaced by strength x the target's detail +
//   (1 - strength) x its own. Focus is rebuilt exactly where the target is right.
//
// Where the target cannot be trusted (the occlusions, blurred by the compensation feather, and the edge image
// grown by the edge adjust and feathered) the result is compensated: Match Edges fills the gain there from
// the surrounding gain (a cross bilateral inpainter guided by the denoised source); Reconstruct Edges takes
// the Match Edges result there. The source's own noise layer is added back last, so the noise of the two
// views stays independent. Outside the mask the result is the source, untouched.
//
// Sound behaviour where the plain ratio goes wrong: where the source's detail is flat (contrast at most
// kFlatContrast, e.g. a black border) or the ratio is not a finite number, the gain is 1, so a flat area
// neither spreads a NaN nor kills the detail of its neighbours through the box mean; a local variance that
// rounding made slightly negative counts as 0. Colour samples that are not numbers become 0 in the working
// images and count as occluded, so no filter spreads them (the merge with the source keeps such a sample in
// its own pixel and channel only); a mask sample that is not a number counts as 0, such an occlusion or edge
// sample as 1.
//
// A plain value built on the caller's stack for one render. Every image-sized step runs on the current device
// of the render's manager, on scratch images of the manager that live for one call; the matcher holds no
// image. To save device memory, the layers needed only for the final composition (noise, base and detail of
// the source) wait on the CPU meanwhile. Kernel, filter and allocation failures reach the caller as
// exceptions with every scratch image released; the matcher may then run again with the same settings after
// the manager was reset to the CPU.

#include "bridge/krpBufferManagedImage.h"
#include "bridge/krpBufferManager.h"

#include "KRP/CodeGen/Flags.h"
#include "KRP/Image/Image.h"

namespace KRP::FocusMatcher {

enum FocusMatchModeEnum : int {
    kMatchEdges = 0,        // the source's own detail, its contrast matched to the target's
    kReconstructEdges = 1,  // the target's detail blended in
};

class FocusMatcher {
public:
    using BufferManager = KRP::Utils::BufferManagement::BufferManager;
    using BufferManagedImage = KRP::Utils::BufferManagement::BufferManagedImage;
    using Image = KRP::Image::Image;

    // Below this local contrast (standard deviation, Lab units) the source's detail counts as flat: gain 1.
    static constexpr float kFlatContrast = 1e-4f;
    // The radius of the boxes of the local contrast and of the gain's mean: 11 x 11 pixels.
    static constexpr int kContrastRadius = 5;
    // The smallest colour tolerance of the inpainter.
    static constexpr float kMinimumColourSigma = 1e-3f;

    FocusMatcher(BufferManager& manager, KRP::CodeGen::Flags flags);

    void setFocusMatchMode(FocusMatchModeEnum mode) { _mode = mode; }
    // 1 matches fully, 0 gives the source back.
    void setStrength(float strength) { _strength = strength; }
    // The noise level x of the guided filter that splits the noise off: epsilon 10^(5 x - 8).
    void setPreserveHighFreq(float noiseLevel) { _preserveHighFreq = noiseLevel; }
    // The Gaussian sigma (pixels) between base and detail.
    void setEdgeScale(float sigma) { _edgeScale = sigma; }
    void setCompensate(bool compensate) { _compensate = compensate; }
    // Gaussian sigma (pixels) of the occlusions' blur and the edges' feather.
    void setCompensateFeather(float sigma) { _compensateFeather = sigma; }
    // The output alpha is the compensated area instead of the source's alpha.
    void setOutputCompensatedAreasToAlpha(bool on) { _outputCompensatedAreasToAlpha = on; }
    // Colour tolerance of the inpainter, Lab units; below kMinimumColourSigma (0 included) it is that: only
    // the nearest colours count.
    void setCompensateSigma(float sigma) { _compensateSigma = sigma; }
    // Reach of the inpainter in pixels.
    void setCompensateSupportSize(int pixels) { _compensateSupportSize = pixels; }
    // Growth (positive) or shrinking (negative) of the edge image in pixels.
    void setEdgeAdjust(float pixels) { _edgeAdjust = pixels; }

    // The focus-matched source into out. source, target and out: four float channels (red, green, blue,
    // alpha), of one size; occlusions and edges: one float channel of that size (above 0 where the target
    // cannot be trusted); mask: one float channel (1 where the correction applies), of any bounds: outside
    // them it reads 0. The caller's images are never changed but out, and may lie on any device. Refused
    // arguments or settings raise Zelkor::Base::Assert before any image work.
    void process(Image const& source, Image const& target, Image const& mask, Image const& occlusions,
                 Image const& edges, Image const& out) const;
    // The same on scratch handles of the manager: releases the target, leaves the source on the current
    // device and unchanged.
    void process(BufferManagedImage& source, BufferManagedImage& target, BufferManagedImage& mask,
                 BufferManagedImage& occlusions, BufferManagedImage& edges, BufferManagedImage& out) const;

    // The two modes on Lab images S and T (finite samples): out = the matched S, alpha as set. S becomes its
    // denoised self; T is released.
    void processMatchEdges(BufferManagedImage& S, BufferManagedImage& T, BufferManagedImage& occlusions,
                           BufferManagedImage& edges, BufferManagedImage& out) const;
    void processReconstructEdges(BufferManagedImage& S, BufferManagedImage& T, BufferManagedImage& occlusions,
                                 BufferManagedImage& edges, BufferManagedImage& out) const;

    // The building blocks, on the manager's current device.
    // The start of both modes: alpha = S's alpha (one channel), S and T denoised in place, noise = what S lost
    // (moved to the CPU).
    void splitNoise(BufferManagedImage& S, BufferManagedImage& T, BufferManagedImage& alpha,
                    BufferManagedImage& noise) const;
    // base = the Gaussian of the edge scale of image, detail = image - base.
    void splitDetail(Image const& image, Image const& base, Image const& detail) const;
    // dst = src filtered by the guided filter of radius 3 and epsilon 10^(5 x - 8), guided by itself.
    void computeEdgeAwareDenoised(Image const& src, Image const& dst, float x) const;
    // dst = the Gaussian of sigma of src.
    void computeLowFreq(Image const& src, Image const& dst, float sigma) const;
    // dst = a - b.
    void computeHighFreq(Image const& a, Image const& b, Image const& dst) const;
    // dst = the standard deviation per channel over the box of radius r: sqrt(max(0, box(src^2) - box(src)^2)).
    void computeVariance(Image const& src, Image const& dst, int r) const;
    // dst = the mean over the box of radius r (dst may be src).
    void computeLocalMean(Image const& src, Image const& dst, int r) const;
    // dst = the Gaussian of sigma of src.
    void featherCompensatedAreas(Image const& src, Image const& dst, float sigma) const;
    // gain = VT / VS per sample; 1 where VS is at most kFlatContrast (or NaN) or the ratio is not finite. VS
    // is overwritten.
    void computeGain(Image const& VT, Image const& VS, Image const& gain) const;
    // C = max(the edges grown by the edge adjust and feathered, the occlusions blurred by the feather).
    void computeCompensatedArea(Image const& occlusions, Image const& edges, Image const& C) const;

private:
    BufferManager& _manager;
    KRP::CodeGen::Flags _flags;
    FocusMatchModeEnum _mode = kMatchEdges;
    float _strength = 1.0f;
    float _preserveHighFreq = 0.5f;
    float _edgeScale = 3.0f;
    bool _compensate = true;
    float _compensateFeather = 1.5f;
    bool _outputCompensatedAreasToAlpha = false;
    float _compensateSigma = 0.5f;
    int _compensateSupportSize = 10;
    float _edgeAdjust = 0.0f;
};

} // namespace KRP::FocusMatcher
