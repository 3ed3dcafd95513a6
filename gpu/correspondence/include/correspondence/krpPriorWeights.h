#pragma once

// The weights of the solver's non-local spatial prior, computed from a guide frame (and optionally the current
// field and a mask) into the layout the dual and primal kernels read: link k of pixel (x, y) of a w-wide level
// at column k w + x of the weights image (see the design note). A Main kernel over the inner rectangle and a
// Boundary kernel over the three border bands, the parts of every guide of a tuple at once in strips of rows (a
// weights image wider than the links or higher than the guide is cleared first).

#include "correspondence/krpNLTDEParameters.h"

#include "bridge/krpImageTuple.h"

#include "KRP/CodeGen/Flags.h"
#include "KRP/Image/Image.h"

namespace KRP::NLTDE {

using KRP::Common::ImageTuple::ImageTuple;

class SpatialPriorWeightsCalculator {
public:
    explicit SpatialPriorWeightsCalculator(KRP::CodeGen::Flags flags) : _flags(flags) {}

    // Plain weights: exp(-|o| / NLBeta - |colour difference| / NLAlpha) per link.
    void process(KRP::Image::Image const& guide, KRP::Image::Image const& weights, NLTDE_Energy const& energy) const;
    // Outside the mask colour no longer cuts links.
    void processWithMask(KRP::Image::Image const& guide, KRP::Image::Image const& mask,
                         KRP::Image::Image const& weights, NLTDE_Energy const& energy) const;
    // Flattened: links across which the field varies by more than priorFlatteningThreshold are weakened in
    // proportion.
    void process(KRP::Image::Image const& guide, KRP::Image::Image const& vectors, KRP::Image::Image const& weights,
                 NLTDE_Energy const& energy) const;
    void processWithMask(KRP::Image::Image const& guide, KRP::Image::Image const& vectors,
                         KRP::Image::Image const& mask, KRP::Image::Image const& weights,
                         NLTDE_Energy const& energy) const;
    // Tuple forms: every index of guides, with masks[i] when the masks tuple is not empty.
    void process(ImageTuple const& guides, ImageTuple const& masks, ImageTuple const& weights,
                 NLTDE_Energy const& energy) const;
    void process(ImageTuple const& guides, ImageTuple const& vectors, ImageTuple const& masks,
                 ImageTuple const& weights, NLTDE_Energy const& energy) const;
    // The flattened weights from weights made without flattening from the same guides and masks (the colour and
    // distance factors, constant within a level): the same values as the flattened forms, without recomputing
    // the colour factors every warp.
    void flatten(ImageTuple const& unflattened, ImageTuple const& vectors, ImageTuple const& weights,
                 NLTDE_Energy const& energy) const;

private:
    void launch(KRP::Image::Image const& guide, KRP::Image::Image const* vectors, KRP::Image::Image const* mask,
                KRP::Image::Image const& weights, NLTDE_Energy const& energy) const;

    KRP::CodeGen::Flags _flags;
};

// The weights of the three-frame solver's temporal links (temporalPairs (a, b)): pixel p of frame a tied to the
// pixels p + o of frame b over the temporal neighbourhood (TNeighbourhoodSize samples spaced
// TNeighbourhoodSpacing apart), temporalConsistency exp(-|colour difference| / TGamma) [x mask of a], into
// weights[numberOfFrames + k] for link k. Pixels within (size - 1) spacing of the edge have no links.
class TemporalPriorWeightsCalculator {
public:
    explicit TemporalPriorWeightsCalculator(KRP::CodeGen::Flags flags) : _flags(flags) {}

    void process(ImageTuple const& guides, ImageTuple const& weights, NLTDE_Energy const& energy) const;
    // An empty masks tuple runs the form without masks.
    void process(ImageTuple const& guides, ImageTuple const& masks, ImageTuple const& weights,
                 NLTDE_Energy const& energy) const;

private:
    KRP::CodeGen::Flags _flags;
};

} // namespace KRP::NLTDE
