#pragma once

// Matches the colours of a source view to a target image in the source's geometry (the other view rebuilt
// along the disparity), in CIE Lab: globally (one gain and one lift per channel) or locally (a gain and a lift
// per overlapping block, for one block size or several combined). Statistics come only from reliable pixels:
// inside the mask, outside the occlusions and, in the local roads, outside the edge area. The local roads
// split off the source's fine noise first and add it back last, rebuild the correction of unreliable areas
// from their surroundings (compensation), soften the fine part of the lightness correction against its
// regional average (the limit step) and put the source's edges back with a guided filter.
//
// A plain value built on the caller's stack for one render; it owns only the limit kernel (on the CPU), every
// other image is a scratch image of the render's manager living for one call. Kernel, filter, Fourier and
// allocation failures reach the caller as exceptions; the matcher may then run again with the same settings
// after the manager was reset to the CPU.

#include "matching/krpColourMatcherToolkit.h"
#include "matching/krpLatLong.h"

#include "bridge/krpBufferManagedImage.h"
#include "bridge/krpBufferManager.h"

#include "KRP/CodeGen/Flags.h"
#include "KRP/Image/Image.h"

#include <vector>

namespace KRP::ColourMatcher {

enum ColourMatchingTypeEnum : int {
    kColourMatchGlobal = 0,                 // one lift and gain per channel for the whole image
    kColourMatchLUT = 1,                    // reserved: computes no correction
    kColourMatchLocal = 2,                  // per block, the block size alone
    kColourMatchLocalVariableBlockSize = 3, // per block, `samples` block sizes from block size to max block size
};

enum CorrectionTypeEnum : int {
    kCorrectionMinimum = 0, // per pixel the candidate closest to the denoised source
    kCorrectionClosest = 1, // per pixel the candidate closest to the target
    kCorrectionAverage = 2, // the mean correction of all block sizes
};

enum IntervalTypeEnum : int {
    kIntervalUniform = 0,     // equal steps between block sizes
    kIntervalFavourSmall = 1, // steps of 1, 2, 3 ... units: the sizes crowd at the small end
};

class ColourMatcher {
public:
    using BufferManager = KRP::Utils::BufferManagement::BufferManager;
    using BufferManagedImage = KRP::Utils::BufferManagement::BufferManagedImage;
    using Image = KRP::Image::Image;

    // The smallest colour tolerance of the inpainter.
    static constexpr float kMinimumColourSigma = 1e-3f;

    ColourMatcher(BufferManager& manager, KRP::CodeGen::Flags flags);

    void setColourMatchingType(ColourMatchingTypeEnum type) { _colourMatchingType = type; }
    void setBlockSize(int size) { _blockSize = size; }
    void setCompensate(bool compensate) { _compensate = compensate; }
    // Colour tolerance of the inpainter (the first channel's; the other two take 0.667 of it); below
    // kMinimumColourSigma (0 included) it is that: only the nearest colours count.
    void setCompensateSigma(float sigma) { _compensateSigma = sigma; }
    void setCompensateSupportSize(int size) { _compensateSupportSize = size; }
    void setSamples(int samples) { _samples = samples; }
    void setIntervalType(IntervalTypeEnum type) { _intervalType = type; }
    void setMaxBlockSize(int size) { _maxBlockSize = size; }
    void setCorrectionType(CorrectionTypeEnum type) { _correctionType = type; }
    void setFillGaps(int fillGaps) { _fillGaps = fillGaps != 0; }
    void setEdgeAdjust(float pixels) { _edgeAdjust = pixels; }
    void setEdgeDetect(float strength) { _edgeDetect = strength; }
    void setCompensateFeather(float sigma) { _compensateFeather = sigma; }
    void setOutputCompensatedAreasToAlpha(bool on) { _outputCompensatedAreasToAlpha = on; }
    void setPreserveHighFreq(float noiseLevel) { _preserveHighFreq = noiseLevel; }
    void setPreviewCorrection(bool on) { _previewCorrection = on; }
    void setLimitCorrection(float limit) { _limitCorrection = limit; }
    void setGuidedFilterSize(int radius) { _guidedFilterSize = radius; }
    // Stores the sigma (pixels) of the limit step's Gaussian and makes its kernel again.
    void setLimitScale(float sigma);
    // Stores the format (valid as Format::isValid says) and passes it to the toolkit.
    void setLatLong(KRP::LatLong::Format const& format);

    // The matched source into output. source and output: four channels (RGB, alpha); target: at least three;
    // mask, occlusion and edges: one channel (mask 1 where the correction applies, occlusion and edges above 0
    // where the target cannot be trusted). All float, of one size but for the mask, which may be smaller and is
    // then placed at its own position into a zero matte. The caller's images are never changed but output.
    // Samples that are not numbers count as occluded and come out finite. Refused arguments raise
    // Zelkor::Base::Assert before any image work.
    void process(Image const& source, Image const& target, Image const& mask, Image const& occlusion,
                 Image const& edges, Image const& output) const;
    // The same on scratch handles of the manager, without edges (a zero edge image).
    void process(BufferManagedImage& source, BufferManagedImage& target, BufferManagedImage& mask,
                 BufferManagedImage& occlusion, BufferManagedImage& output) const;
    // The road of the matching type, then the merge with the source under the mask. Converts source to Lab
    // and back in place (the public form above works on a copy).
    void process(BufferManagedImage& source, BufferManagedImage& target, BufferManagedImage& mask,
                 BufferManagedImage& occlusion, BufferManagedImage& edges, BufferManagedImage& output) const;

    // The block sizes of the variable-size road, from the block size to the max block size.
    std::vector<int> getBlockSizes() const;

    Image const& getLimitKernel() const { return _limitKernel; }

private:
    void processGlobal(Image const& source, Image const& target, Image const& mask, Image const& occlusion,
                       Image const& output) const;
    void processLocal(Image const& source, Image const& target, Image const& mask, Image const& occlusion,
                      Image const& edges, Image const& output) const;
    void processLocalWithVariableBlockSize(Image const& source, Image const& target, Image const& mask,
                                           Image const& occlusion, Image const& edges, Image const& output) const;

    // V = 1 where the mask is at least 1 - 1e-4 and the occlusion (and, with the edges, the edges) at most 1e-4.
    void validMask(Image const& mask, Image const& occlusion, Image const* edges, Image const& valid) const;
    // The noise split: S and T = the colours of source and target; denoised = S guided by itself (radius 3),
    // T likewise in place, noise = S - denoised, then S = denoised.
    void splitNoise(Image const& source, Image const& target, Image const& S, Image const& T,
                    Image const& denoised, Image const& noise) const;
    // result = S x gain + lift per block of size b (S, T in Lab), blocks without enough valid pixels filled
    // from their neighbours (fillGaps) or left unchanged.
    void matchBlocks(Image const& S, Image const& T, Image const& valid, Image const& result, int b,
                     bool fillGaps) const;
    void fillBlockGaps(Image const& blocks, Image const& weights, Image const& result) const;
    void getEdgeMask(Image const& image, Image const& edgeMask) const;
    void getCompensatedArea(Image const& source, Image const& target, Image const& occlusion, Image const& edges,
                            Image const& area) const;
    // In Lab: out = S + the correction X - S inpainted inside area from around it, guided by S.
    void compensate(Image const& S, Image const& X, Image const& area, Image const& out) const;
    // Limit, detail restore, noise back, alpha and preview (the end of both local roads).
    void finish(Image const& source, Image const& noise, Image const& area, Image const& output) const;
    void limitUpdate(Image const& source, Image const& result) const;
    void limitUpdate(Image const& difference) const;
    void guidedFilter(Image const& image, Image const& guide) const;
    void computeEdgeAwareDenoised(Image const& image, Image const& result, float noiseLevel) const;
    void makeGaussianKernel();

    BufferManager& _manager;
    KRP::CodeGen::Flags _flags;
    ColourMatcherToolkit _toolkit;
    Image _limitKernel;
    ColourMatchingTypeEnum _colourMatchingType = kColourMatchLocalVariableBlockSize;
    int _blockSize = 5;
    bool _compensate = true;
    float _compensateSigma = 0.1f;
    int _compensateSupportSize = 20;
    int _samples = 2;
    IntervalTypeEnum _intervalType = kIntervalUniform;
    int _maxBlockSize = 100;
    CorrectionTypeEnum _correctionType = kCorrectionClosest;
    bool _fillGaps = true;
    float _edgeAdjust = 0.0f;
    float _edgeDetect = 0.0f;
    float _compensateFeather = 1.5f;
    bool _outputCompensatedAreasToAlpha = false;
    float _preserveHighFreq = 0.5f;
    bool _previewCorrection = false;
    float _limitCorrection = 1.0f;
    float _limitScale = 100.0f;
    int _guidedFilterSize = 8;
    bool _latLongValid = false;
    KRP::LatLong::Format _latLong;
};

} // namespace KRP::ColourMatcher
