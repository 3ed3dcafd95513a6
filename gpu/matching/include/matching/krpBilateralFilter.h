#pragma once

// Cross (joint) bilateral filtering and inpainting: values are averaged over a neighbourhood with weights
// that fall with the spatial distance and with the difference of a guide image's colours, so that averages
// do not cross the guide's edges.

#include "bridge/krpBufferManager.h"

#include "binoq/zkMatrixTypes.h"

#include "KRP/CodeGen/Flags.h"
#include "KRP/Image/Image.h"

namespace KRP::BilateralFilter {

// A plain cross bilateral filter of one image guided by another.
class CrossBilateralFilter {
public:
    // spatialSigma and rangeSigma are positive numbers, radius at least 0 (else Zelkor::Base::Assert).
    CrossBilateralFilter(float spatialSigma, float rangeSigma, int radius, KRP::CodeGen::Flags flags);

    // out(p) = sum_q a(q) ws(p, q) wr(p, q) / sum_q ws(p, q) wr(p, q) over the (2 radius + 1)^2 window, with
    // ws = exp(-|p - q|^2 / (2 spatialSigma^2)) and wr = exp(-|b(p) - b(q)|^2 / (2 rangeSigma^2)), |.| the
    // Euclidean distance over b's channels 0 to 2. Taps outside a or b, or holding NaN or an infinity in a or b,
    // are left out; a pixel that keeps no tap keeps a(p). One launch of krpCrossBilateralFilter on b's device
    // over b's bounds (cut to out); a and b cover them and out has a's channel count. out shares no pixels
    // with a or b.
    void process(KRP::Image::Image const& a, KRP::Image::Image const& b, KRP::Image::Image const& out) const;

private:
    float _spatialSigma;
    float _rangeSigma;
    int _radius;
    KRP::CodeGen::Flags _flags;
};

// Fills the pixels under a mask from the pixels around them, by a cross bilateral weighting on a guide image
// and a Manhattan distance transform of the known pixels. A plain value on the render's scratch-image
// manager, owning no images between calls.
class CrossBilateralInpainter {
public:
    // The threshold of the mask: pixels above it are filled, the others are known.
    static constexpr float kMaskThreshold = 1e-4f;
    // Contributions of a smaller weight are left out.
    static constexpr float kMinimumWeight = 1e-5f;

    // colourSigma: the tolerance of guide colour differences, per guide channel 0 to 2 (positive numbers);
    // supportSize: the reach in pixels of the neighbourhood a filled pixel is rebuilt from (at least 0). The
    // float form uses the one sigma for all three channels. Else Zelkor::Base::Assert.
    CrossBilateralInpainter(KRP::Utils::BufferManagement::BufferManager& manager, Zelkor::Vector3f const& colourSigma,
                            int supportSize, KRP::CodeGen::Flags flags);
    CrossBilateralInpainter(KRP::Utils::BufferManagement::BufferManager& manager, float colourSigma, int supportSize,
                            KRP::CodeGen::Flags flags);

    Zelkor::Vector3f const& getColourSigma() const { return _colourSigma; }
    int getSupportSize() const { return _supportSize; }

    // out takes values at the known pixels (mask at most kMaskThreshold, or NaN) and, at the pixels to fill,
    // the mean of the known values within supportSize pixels (a square window), weighted by
    //     exp(-(dx^2 + dy^2) / (2 (supportSize / 2)^2)) exp(-sum_c (guide_c(p) - guide_c(q))^2 / (2 colourSigma_c^2))
    // over guide channels 0 to 2 (weights below kMinimumWeight left out; the exponential is evaluated to
    // about 1e-6 relative). Where the guide's colours leave no weight, the mean is weighted by the spatial
    // term alone; a pixel with no known pixel within the support keeps its value. Known pixels holding NaN or
    // an infinity do not contribute. The distance transform (manhattanDistanceTransform) skips the pixels out
    // of reach. The kernel krpCrossBilateralInpainter (flags 1) runs on the manager's current device per
    // 256 x 256 tile of out, columns outer.
    //
    // values, guide and mask (one channel) have out's bounds; out has values' channel count (1 to 4), and
    // shares no pixels with the others. The images are used where they lie: moved to the manager's current
    // device when they lie elsewhere, the result written back into out. Mismatched arguments raise
    // Zelkor::Base::Assert; allocation and launch failures pass to the caller.
    void process(KRP::Image::Image const& values, KRP::Image::Image const& guide, KRP::Image::Image const& mask,
                 KRP::Image::Image const& out) const;

    // distance = the Manhattan (4-neighbour) distance in pixels from every pixel to the nearest pixel where
    // known is 1 (known holds 0 or 1; values from 0.5 up count as known). Pixels that no known pixel reaches
    // (all of them when none is known) hold width + height + 1, more than any distance inside the image.
    // Relaxation passes of krpManhattanDistanceTransform (flags 1) on the manager's current device, each over
    // the box of the previous pass's changes grown by one pixel, until a pass changes nothing, and at most
    // width + height + 1 passes. known and distance are one-channel float images of the same bounds, used
    // where they lie as in process.
    void manhattanDistanceTransform(KRP::Image::Image const& known, KRP::Image::Image const& distance) const;

private:
    KRP::Utils::BufferManagement::BufferManager& _manager;
    Zelkor::Vector3f _colourSigma;
    int _supportSize;
    KRP::CodeGen::Flags _flags;
};

} // namespace KRP::BilateralFilter
