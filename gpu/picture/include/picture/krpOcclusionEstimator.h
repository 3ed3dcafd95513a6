#pragma once

// The occlusion estimator: marks, in a one-channel float mask (1 marked, 0 clear), the pixels of one picture
// that cannot be trusted to have a counterpart in the other picture of a pair: pixels hidden in the other
// view or frame, pixels at depth or motion discontinuities, and pixels whose vector leaves the image.
//
// A field is a two-channel float image on the grid of one picture whose vectors point from a pixel to its
// match in the other picture, in pixels (y up). Tests taking two fields take the picture's own field first and
// the other picture's second. A mask has the field's bounds.
//
// Every `augment` operation is one kernel launch (krpOcclusionKernels.h says what each test marks) on the
// device of its first image, over that image's bounds: it raises the pixels its test selects and leaves the
// others as they were. Every `process` operation clears the whole mask first. The combined tests allocate
// their scratch images from the manager (on its current device, where all their images must lie) and release
// them on return.
//
// The disparity switches, in this order: leftView (true for the field on the left view's grid pointing into
// the right view, the host's disparityR; false for disparityL), boundariesOnly, detectOccluded,
// detectDisoccluded.
//
// A plain value on the caller's stack; it holds no image.

#include "bridge/krpBufferManager.h"

#include "KRP/CodeGen/Flags.h"
#include "KRP/Image/Image.h"

#include "matching/krpLatLong.h"

namespace KRP::PictureBuilder {

class OcclusionEstimator {
public:
    using Image = KRP::Image::Image;

    OcclusionEstimator(KRP::Utils::BufferManagement::BufferManager& manager, KRP::CodeGen::Flags flags);

    // The single tests.
    void augmentWithBoundsCheck(Image const& field, Image const& mask) const;
    void augmentWithCoherence(Image const& field, Image const& other, Image const& mask, float threshold) const;
    void augmentWithMotionGradient(Image const& field, Image const& mask, float threshold, bool flag) const;
    void augmentWithDisparityGradient(Image const& field, Image const& mask, float threshold, bool leftView,
                                      bool boundariesOnly, bool detectOccluded, bool detectDisoccluded,
                                      float dilation) const;
    // Over the field's bounds shrunk by inset on every side.
    void augmentWithDisparityGradientHalo(Image const& field, Image const& mask, float threshold, int lookupRange,
                                          int halo, int inset, bool leftView, bool boundariesOnly,
                                          bool detectOccluded, bool detectDisoccluded) const;

    void processWithBoundsCheck(Image const& field, Image const& mask) const;
    void processWithCoherence(Image const& field, Image const& other, Image const& mask, float threshold) const;
    void processWithMotionGradient(Image const& field, Image const& mask, float threshold, bool flag) const;
    void processWithDisparityGradient(Image const& field, Image const& mask, float threshold, bool leftView,
                                      bool boundariesOnly, bool detectOccluded, bool detectDisoccluded,
                                      float dilation) const;
    void processWithDisparityGradientHalo(Image const& field, Image const& mask, float threshold, int lookupRange,
                                          int halo, int inset, bool leftView, bool boundariesOnly,
                                          bool detectOccluded, bool detectDisoccluded) const;

    // The disparity-gradient marks kept only within dilate + dilation pixels (truncated) of a pixel that fails
    // the coherence test, plus the out-of-image pixels dilated by dilation. scratch (like the mask) receives
    // the dilated coherence failures.
    void processWithDisparityGradientAndCoherence(Image const& field, Image const& other, Image const& mask,
                                                  float gradientThreshold, float coherenceThreshold, int dilate,
                                                  bool leftView, bool boundariesOnly, bool detectOccluded,
                                                  bool detectDisoccluded, Image const& scratch,
                                                  float dilation) const;
    void processWithDisparityGradientAndCoherence(Image const& field, Image const& other, Image const& mask,
                                                  float gradientThreshold, float coherenceThreshold, int dilate,
                                                  bool leftView, bool boundariesOnly, bool detectOccluded,
                                                  bool detectDisoccluded, float dilation) const;
    // The combined disparity test with dilation 0, multiplied by validity (one channel, the mask's bounds).
    void processWithDisparityGradientAndCoherenceWithMask(Image const& field, Image const& other,
                                                          Image const& validity, Image const& mask,
                                                          float gradientThreshold, float coherenceThreshold,
                                                          int dilate, bool leftView, bool boundariesOnly,
                                                          bool detectOccluded, bool detectDisoccluded,
                                                          Image const& scratch) const;
    void processWithDisparityGradientAndCoherenceWithMask(Image const& field, Image const& other,
                                                          Image const& validity, Image const& mask,
                                                          float gradientThreshold, float coherenceThreshold,
                                                          int dilate, bool leftView, bool boundariesOnly,
                                                          bool detectOccluded, bool detectDisoccluded) const;
    // The motion-gradient marks kept only within dilate pixels of a coherence failure, plus the out-of-image
    // pixels.
    void processWithMotionGradientAndCoherence(Image const& field, Image const& other, Image const& mask,
                                               float gradientThreshold, float coherenceThreshold, int dilate,
                                               bool flag, Image const& scratch) const;
    void processWithMotionGradientAndCoherence(Image const& field, Image const& other, Image const& mask,
                                               float gradientThreshold, float coherenceThreshold, int dilate,
                                               bool flag) const;

    // The occlusion mask of one view of a stereo pair into output (one float channel, the fields' bounds, on
    // any device): the fields are used on the manager's current device (read only, never written), the mask is
    // built there with the combined disparity test (occluded areas only; dilate widens the coherence
    // failures, dilation extends the occlusions into the background and dilates the out-of-image pixels) and
    // copied into output.
    void processManaged(Image const& field, Image const& other, Image const& output, bool leftView,
                        float gradientThreshold, float coherenceThreshold, int dilate, int dilation);

    // The lat-long forms, for an equirectangular picture whose left and right edges meet (the frame of the
    // format, columns from 0; the field's own size when the format is not valid): the coherence and
    // disparity-gradient tests with match positions and rows wrapping around the frame's width.
    void augmentLatLongWithCoherence(Image const& field, Image const& other, Image const& mask, float threshold,
                                     KRP::LatLong::Format const& format) const;
    void augmentLatLongWithDisparityGradient(Image const& field, Image const& mask, float threshold, bool leftView,
                                             bool boundariesOnly, bool detectOccluded, bool detectDisoccluded,
                                             KRP::LatLong::Format const& format, float dilation) const;
    void processLatLongWithCoherence(Image const& field, Image const& other, Image const& mask, float threshold,
                                     KRP::LatLong::Format const& format) const;
    void processLatLongWithDisparityGradient(Image const& field, Image const& mask, float threshold, bool leftView,
                                             bool boundariesOnly, bool detectOccluded, bool detectDisoccluded,
                                             KRP::LatLong::Format const& format, float dilation) const;
    // The combined disparity test on a lat-long picture: the consistency failures dilated around the frame
    // (DilateLatLong), and no out-of-image step (no match leaves the frame sideways).
    void processLatLongWithDisparityGradientAndCoherence(Image const& field, Image const& other, Image const& mask,
                                                         float gradientThreshold, float coherenceThreshold,
                                                         int dilate, bool leftView, bool boundariesOnly,
                                                         bool detectOccluded, bool detectDisoccluded,
                                                         Image const& scratch, KRP::LatLong::Format const& format,
                                                         float dilation) const;
    // processManaged with the lat-long combined test.
    void processLatLongManaged(Image const& field, Image const& other, Image const& output, bool leftView,
                               float gradientThreshold, float coherenceThreshold, int dilate, int dilation,
                               KRP::LatLong::Format const& format);

    // Density test: the mask marks the pixels that the field's samples, splatted the full length of their
    // vectors, cover to less than densityThreshold, plus the out-of-image pixels. ones and scratch are images
    // like the mask (ones is set to 1).
    void processWithDensity(Image const& field, Image const& mask, float densityThreshold, Image const& ones,
                            Image const& scratch) const;
    void processWithDensity(Image const& field, Image const& mask, float densityThreshold) const;
    // The dilated coherence failures of the field plus its out-of-image pixels (the density of the other field
    // is computed first and then cleared: the result does not depend on densityThreshold).
    void processWithDensityAndCoherence(Image const& field, Image const& other, Image const& mask,
                                        float densityThreshold, float coherenceThreshold, int dilate,
                                        Image const& ones, Image const& scratch) const;

private:
    KRP::Utils::BufferManagement::BufferManager& _manager;
    KRP::CodeGen::Flags _flags;
};

} // namespace KRP::PictureBuilder
