#pragma once

// The image steps of the colour matcher that are not general image operations: the working colour space,
// whole-image and per-block statistics under a mask, lift and gain per channel or per block, the per-pixel
// choice between candidate corrections, the joining of masks and the rescaling of block images.
//
// Block images. For a block size b (pixels), a block image over a full image of w x h pixels has the bounds
// (0, 0, ceil(w / (b / 2)), ceil(h / (b / 2))) (getBlockImageSize): one block every b / 2 pixels, so
// neighbouring blocks overlap by half. Block (i, j) sits at ((i + 0.5) w / bw, (j + 0.5) h / bh) from the full
// image's corner and gathers the b x b pixels around it (cut to the image); every block kernel uses this one
// geometry (src/krpColourMatcherKernels.h). Full images are read from their own corners, so the full images
// of one call must have the same size but may lie anywhere.
//
// Masks ("valid") are one float channel; a value is a pixel's weight, limited to [0, 1] with NaN as 0.
// Samples that are not numbers (NaN, infinities) take no part in a statistic. Colour operations work on
// channels 0 to 2 and carry any further channel (alpha) through unchanged.
//
// Every kernel operation is one launch on the device of its first image with the toolkit's flags (the
// block count and the Sobel kernels with flags 19), all channels, over the whole of the output image. The
// caller's images must lie on one device; mismatched arguments raise Zelkor::Base::Assert before any launch.
// No operation makes a NaN or an infinity out of numbers: a flat block or image (variance below 1e-5) keeps
// gain 1, and a lift or gain that would not be a number leaves the colour unchanged.
//
// A plain value held by the colour matcher, with its scratch-image manager and flags; it owns no images.

#include "matching/krpLatLong.h"

#include "bridge/krpBufferManager.h"

#include "binoq/zkMatrixTypes.h"

#include "KRP/CodeGen/Flags.h"
#include "KRP/Image/Image.h"
#include "KRP/Math/Rect.h"

namespace KRP::ColourMatcher {

class ColourMatcherToolkit {
public:
    ColourMatcherToolkit(KRP::Utils::BufferManagement::BufferManager& manager, KRP::CodeGen::Flags flags);

    // Stores the format; the block kernels run their lat-long variants while it is valid.
    void setLatLong(KRP::LatLong::Format const& format);
    bool isLatLong() const { return _latLongValid; }
    KRP::LatLong::Format const& getLatLong() const { return _latLong; }
    KRP::Utils::BufferManagement::BufferManager& getBufferManager() const { return _manager; }

    // Channels 0 to 2 of rgb into channels 0 to 2 of lab, converted RGB -> XYZ -> CIE Lab in place; and back.
    void RGBToWorkingColourSpace(KRP::Image::Image const& rgb, KRP::Image::Image const& lab) const;
    void WorkingColourSpaceToRGB(KRP::Image::Image const& lab, KRP::Image::Image const& rgb) const;

    // The block image bounds for a full image of bounds' size and block size b (b >= 1).
    static Zelkor::Math::Rect<int> getBlockImageSize(Zelkor::Math::Rect<int> const& bounds, int b);

    // blocks = 1 where a block holds more than `minimum` valid pixels, else 0 (CountPixelsInBlocks, then a
    // binary threshold at minimum).
    void ValidBlockBasedOnPixelCount(KRP::Image::Image const& valid, KRP::Image::Image const& blocks, int b,
                                     int minimum) const;

    // The global match: per channel c = 0, 1, 2, gain = sqrt(varB / varA) limited to [-2, 2], or 1 where varA is
    // below 1e-5 or a statistic is not a number; lift = meanB - gain meanA (0 with gain 1 where not a number);
    // the means and variances of a under maskA and of b under maskB. out = a x gain + lift (applyLiftAndGain).
    void matchMeanAndVariance(KRP::Image::Image const& a, KRP::Image::Image const& maskA, KRP::Image::Image const& b,
                              KRP::Image::Image const& maskB, KRP::Image::Image const& out) const;
    // Channels 0 to 2 of the mean and of the variance about it, of all pixels or of the pixels under mask.
    void getMeanAndVariance(KRP::Image::Image const& image, Zelkor::Vector3f& mean, Zelkor::Vector3f& variance) const;
    void getMaskedMeanAndVariance(KRP::Image::Image const& image, KRP::Image::Image const& mask,
                                  Zelkor::Vector3f& mean, Zelkor::Vector3f& variance) const;
    // The component-wise minimum.
    static Zelkor::Vector4f minElements(Zelkor::Vector4f const& a, Zelkor::Vector4f const& b);

    // ---- One kernel launch each ----

    // out = 1 - (1 - a)(1 - b) per sample, a and b limited to [0, 1]: 1 wherever either is 1, 0 where both
    // are 0. a, b and out have one channel count and one size.
    void combineMasks(KRP::Image::Image const& a, KRP::Image::Image const& b, KRP::Image::Image const& out) const;
    // out = src x gain + lift on channels 0 to 2 (src elsewhere); lift and gain are full-resolution images of
    // src's size with at least min(3, src channels) channels; out has src's size and channel count.
    void applyLocalLiftAndGain(KRP::Image::Image const& src, KRP::Image::Image const& lift,
                               KRP::Image::Image const& gain, KRP::Image::Image const& out) const;
    // out = candidate where it is strictly closer to reference than current (sum of absolute differences over
    // channels 0 to 2), current elsewhere; all four of one size and channel count.
    void chooseClosest(KRP::Image::Image const& candidate, KRP::Image::Image const& current,
                       KRP::Image::Image const& reference, KRP::Image::Image const& out) const;
    // f = whichever of the candidates a, b, c, d is closest to the reference e (the earlier one on ties).
    void chooseBestResult(KRP::Image::Image const& a, KRP::Image::Image const& b, KRP::Image::Image const& c,
                          KRP::Image::Image const& d, KRP::Image::Image const& e, KRP::Image::Image const& f) const;
    // Per block: gain = sdT / sdS (1 where sdS^2 < 1e-5), lift = meanT - gain meanS, so that the source block's
    // mean and deviation map onto the target block's. All six are block images of one size and channel count.
    void calculateLocalLiftAndGain(KRP::Image::Image const& meanS, KRP::Image::Image const& sdS,
                                   KRP::Image::Image const& meanT, KRP::Image::Image const& sdT,
                                   KRP::Image::Image const& lift, KRP::Image::Image const& gain) const;
    // Per block of size b: the mean of src over all its pixels, and the deviation about the block mean given.
    void localMean(KRP::Image::Image const& src, KRP::Image::Image const& dst, int b) const;
    void localSD(KRP::Image::Image const& src, KRP::Image::Image const& mean, KRP::Image::Image const& dst,
                 int b) const;
    // dst_c = src_c x gain_c + lift_c for c = 0, 1, 2 (src elsewhere); dst has src's size and channel count.
    void applyLiftAndGain(KRP::Image::Image const& src, KRP::Image::Image const& dst, Zelkor::Vector3f const& lift,
                          Zelkor::Vector3f const& gain) const;
    // Every pixel of full takes the value interpolated bilinearly between the centres of the blocks around it.
    void rescaleBlocks(KRP::Image::Image const& blocks, KRP::Image::Image const& full) const;
    // Per block of size b: the number of valid pixels (the sum of their weights). counts has one channel.
    void CountPixelsInBlocks(KRP::Image::Image const& valid, KRP::Image::Image const& counts, int b) const;
    // Per block of size b: the mean of src over its valid pixels (weighted by valid), and the deviation about
    // the given block mean; 0 for a block without valid pixels.
    void localMaskedMean(KRP::Image::Image const& src, KRP::Image::Image const& valid, KRP::Image::Image const& dst,
                         int b) const;
    void localMaskedSD(KRP::Image::Image const& src, KRP::Image::Image const& mean, KRP::Image::Image const& valid,
                       KRP::Image::Image const& dst, int b) const;

private:
    KRP::Utils::BufferManagement::BufferManager& _manager;
    KRP::CodeGen::Flags _flags;
    bool _latLongValid = false;
    KRP::LatLong::Format _latLong;
};

} // namespace KRP::ColourMatcher
