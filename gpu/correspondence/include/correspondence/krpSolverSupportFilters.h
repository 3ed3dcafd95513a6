#pragma once

// Small operators the solvers and their handlers apply to vector fields and frames, each one kernel launch
// (or a fixed chain) on the device of the image it names, and the tuple operations that apply one image
// operation to every image of an image tuple. Vector fields are two-channel float images (x and y offsets in
// pixels of their own grid), frames four-channel float images (luma in alpha once MonofyIntoAlpha ran),
// masks one-channel.

#include "correspondence/krpNLTDEParameters.h"

#include "bridge/krpImageTuple.h"

#include "binoq/zkMatrixTypes.h"

#include "KRP/CodeGen/Flags.h"
#include "KRP/Image/Image.h"
#include "KRP/Math/Rect.h"

namespace KRP::NLTDE {

using KRP::Common::ImageTuple::ImageTuple;

class MedianFilter3x3 {
public:
    explicit MedianFilter3x3(KRP::CodeGen::Flags flags) : _flags(flags) {}
    // Copies vectors into scratch, then writes the 3x3 median of every component of the copy into the interior
    // of vectors (the outermost rows and columns keep their values). Non-finite samples take no part.
    void process(KRP::Image::Image const& vectors, KRP::Image::Image const& scratch) const;
    // The same, where only the neighbours whose mask is above 0.5 take part.
    void process(KRP::Image::Image const& vectors, KRP::Image::Image const& scratch,
                 KRP::Image::Image const& mask) const;
    // The 3x3 median of every component of copy (vectors as they were) written into the rows and columns of region
    // inside the interior of vectors: process over strips of rows, once copy holds all of them.
    void processFromCopy(KRP::Image::Image const& vectors, KRP::Image::Image const& copy,
                         Zelkor::Math::Rect<int> const& region) const;

private:
    KRP::CodeGen::Flags _flags;
};

class VectorUpdateClamper {
public:
    explicit VectorUpdateClamper(KRP::CodeGen::Flags flags) : _flags(flags) {}
    // vectors = fixedPoint + the change limited to the set-up's maximumUpdateMagnitude in length (direction
    // kept; a non-finite change gives the fixed point).
    void process(KRP::Image::Image const& vectors, KRP::Image::Image const& fixedPoint,
                 NLTDE_SolverSetUp const& setUp) const;
    // The same over region only (every pixel is its own).
    void process(KRP::Image::Image const& vectors, KRP::Image::Image const& fixedPoint,
                 NLTDE_SolverSetUp const& setUp, Zelkor::Math::Rect<int> const& region) const;

private:
    KRP::CodeGen::Flags _flags;
};

class MotionUpScaler {
public:
    explicit MotionUpScaler(KRP::CodeGen::Flags flags) : _flags(flags) {}
    // Resamples source to destination's size (Lanczos); with scale, x is multiplied by the width ratio and y by
    // the height ratio.
    void process(KRP::Image::Image const& source, KRP::Image::Image const& destination, bool scale) const;
    void processUsingLanczos(KRP::Image::Image const& source, KRP::Image::Image const& destination, bool scale) const;
    void processUsingBilinear(KRP::Image::Image const& source, KRP::Image::Image const& destination, bool scale) const;

private:
    KRP::CodeGen::Flags _flags;
};

class ImageReformatter {
public:
    explicit ImageReformatter(KRP::CodeGen::Flags flags) : _flags(flags) {}
    // Resamples source to destination's size, low-pass filtered first when shrinking.
    void process(KRP::Image::Image const& source, KRP::Image::Image const& destination) const;
    void processWithLanczos(KRP::Image::Image const& source, KRP::Image::Image const& destination, int n,
                            bool b) const;
    // The blur sigma used before shrinking by the mean scale s (0 when s >= 1): sqrt(0.333 (1 / s^2 - 1)).
    static float shrinkSigma(float s);

private:
    KRP::CodeGen::Flags _flags;
};

// The tuple operations.
void Copy(ImageTuple const& source, ImageTuple* destination);
void CopyInRange(ImageTuple const& source, ImageTuple* destination, int first, int last, int destinationStart);
void SetToZero(ImageTuple const& tuple);
void SetToX(ImageTuple const& tuple, float a, float b, float c, float d);
void ConstMultiply(ImageTuple const& source, ImageTuple const& destination, float factor);
// The alpha channel of a four-channel image receives the weighted sum of its channels, in place.
void MonofyIntoAlpha(KRP::Image::Image const& image, Zelkor::Vector4f const& weights, bool flag);
void MonofyIntoAlpha(ImageTuple* tuple, Zelkor::Vector4f const& weights, bool flag);
ImageTuple Monofy(ImageTuple const& tuple, Zelkor::Vector4f const& weights, bool flag);
void Monofy(ImageTuple* tuple, Zelkor::Vector4f const& weights, bool flag);

} // namespace KRP::NLTDE

namespace KRP::BilateralFilter {

// Joint bilateral upsampling of a low-resolution field onto a guide's grid: weights fall off with the
// distance in source pixels (spatial sigma) and the guide's colour difference (colour sigma) within the
// radius. Values are not rescaled.
class JointBilateralUpsampler {
public:
    JointBilateralUpsampler(float sigmaSpatial, float sigmaColour, int radius, KRP::CodeGen::Flags flags)
        : _sigmaSpatial(sigmaSpatial), _sigmaColour(sigmaColour), _radius(radius), _flags(flags)
    {
    }
    // Over region of the destination alone when it is not empty (its pixels do not depend on one another, so
    // callers may make the parts of one destination in parallel), else over the destination's bounds.
    void process(KRP::Image::Image const& source, KRP::Image::Image const& guide, KRP::Image::Image const& destination,
                 Zelkor::Math::Rect<int> const& region = {});
    // The masked form: source pixels weighted by the mask, the result blended by the mask with what the
    // destination already holds (callers fill it with a bilinear resize first).
    void process(KRP::Image::Image const& source, KRP::Image::Image const& guide, KRP::Image::Image const& destination,
                 KRP::Image::Image const& mask, Zelkor::Math::Rect<int> originRect, Zelkor::Math::Rect<int> extentRect);

private:
    float _sigmaSpatial;
    float _sigmaColour;
    int _radius;
    KRP::CodeGen::Flags _flags;
};

} // namespace KRP::BilateralFilter
