#pragma once

// The splatter: carries the samples of a picture (or of any per-pixel values) forward along a dense vector
// field to the fraction t of each vector and gathers them on the output grid (forward splatting). A splat is
// two kernel launches: the first scatters every sample whose mask is set, with a Gaussian footprint of
// standard deviation sigma, into fixed-point accumulators; the second turns them into a one-channel weight
// (coverage) image and a value image (krpSplatKernels.h gives the kernels' exact rules). With sigma 1 and one
// sample per pixel, a fully covered pixel gathers a weight of about pi.
//
// Images: vectors, two float channels on the source grid; values, 1 to 4 float channels, and mask, one float
// channel, covering the vectors' bounds; outputs on the output grid, the weight output one float channel and
// the value output the values' channel count. The accumulators are scratch images of the manager with the
// vectors' bounds (cleared before the first pass, released on return); every launch runs on the manager's
// current device, where all images must lie. Outputs need no clearing: the second pass writes every pixel,
// the second-pass value where nothing landed.
//
// A plain value on the caller's stack for one render; only sigma changes between calls.

#include "bridge/krpBufferManager.h"

#include "KRP/CodeGen/Flags.h"
#include "KRP/Image/Image.h"

namespace KRP::PictureBuilder {

class Splatter {
public:
    Splatter(KRP::Utils::BufferManagement::BufferManager& manager, KRP::CodeGen::Flags flags, float sigma);

    void setSigma(float sigma) { _sigma = sigma; }
    float sigma() const { return _sigma; }

    // Simple splat. valueOutput receives the mean of the values landed at each pixel, times 1 - t (second-pass
    // flag false: a splatted vector field then points on to the samples' matches) or -t (flag true: back to
    // their origins). The first-pass flag is passed to the kernel and changes nothing.
    void process(KRP::Image::Image const& vectors, KRP::Image::Image const& values, KRP::Image::Image const& mask,
                 KRP::Image::Image const& weightOutput, KRP::Image::Image const& valueOutput, float t,
                 bool firstPassFlag, bool secondPassFlag, float secondPassValue) const;

    // Priority splat: samples faster than the field where they land take precedence over the others
    // instead of being averaged with them. output receives the values unscaled (second-pass flag false) or
    // times -t (flag true).
    void processPriority(KRP::Image::Image const& vectors, KRP::Image::Image const& values,
                         KRP::Image::Image const& mask, KRP::Image::Image const& output, float t, bool firstPassFlag,
                         bool secondPassFlag, float secondPassValue) const;

    // Slit splats: each sample is spread along the part of its vector between the fractions a and b (in
    // processSlitGeneric a x extraA and b x extraB, read per sample from the one-channel float images extraA and
    // extraB on the source grid) instead of landing at one point; flagA weights samples by their mask value,
    // flagB divides each sample's weight among the pixels its slit crosses. The weight output receives the
    // gathered weight, the value output the unscaled mean value, and c where nothing landed. sigma is not used.
    void processSlit(KRP::Image::Image const& vectors, KRP::Image::Image const& values, KRP::Image::Image const& mask,
                     KRP::Image::Image const& weightOutput, KRP::Image::Image const& valueOutput, bool flagA,
                     bool flagB, float a, float b, float c) const;
    void processSlitGeneric(KRP::Image::Image const& vectors, KRP::Image::Image const& values,
                            KRP::Image::Image const& mask, KRP::Image::Image const& extraA,
                            KRP::Image::Image const& extraB, KRP::Image::Image const& weightOutput,
                            KRP::Image::Image const& valueOutput, bool flagA, bool flagB, float a, float b,
                            float c) const;

    // Repairs a splatted vector field in place: pixels that hold the second-pass value 10000 (or NaN) are
    // filled from the valid vectors around them by pull-push.
    void fixHoles(KRP::Image::Image const& vectors) const;

private:
    // The second pass of both slit splats, the weight output cleared first.
    void gatherSlits(KRP::Image::Image const& valueSum, KRP::Image::Image const& weightSum,
                     KRP::Image::Image const& weightOutput, KRP::Image::Image const& valueOutput, float c) const;

    KRP::Utils::BufferManagement::BufferManager& _manager;
    float _sigma;
    KRP::CodeGen::Flags _flags;
};

} // namespace KRP::PictureBuilder
