#pragma once

// The primal step of the two-frame solver's preconditioned primal-dual iteration: every field moves one step
// towards lower energy from the prior's duals and weights, the linearised NCC data term of the warp (with
// occlusion labels and masks), coherence with the other field and, when alignment blocks are given, the
// vertical position they predict (design note, 4.3). Each component is then limited to the level's diagonal.
// The updater also keeps the acceleration sequence lambda <- (1 + sqrt(1 + 4 lambda^2)) / 2.

#include "correspondence/krpNLTDEParameters.h"

#include "bridge/krpImageTuple.h"

#include "KRP/CodeGen/Flags.h"
#include "KRP/Image/Image.h"

#include <array>
#include <vector>

namespace KRP::NLTDE {

using KRP::Common::ImageTuple::ImageTuple;

class PrimalUpdater {
public:
    explicit PrimalUpdater(KRP::CodeGen::Flags flags) : _flags(flags) {}

    void resetLambdas();
    void updateLambdas();
    // (previous lambda - 1) / lambda.
    float getAccelerationFactor() const;
    float lambda() const { return _lambda; }
    float previousLambda() const { return _previousLambda; }

    // One step of both fields of the two-frame solver; other vectors entry i is field 1 - i. Alignment is
    // active when the list holds exactly two blocks (field 0's right-to-left, field 1's left-to-right).
    void process(ImageTuple const& vectors, ImageTuple const& dual, ImageTuple const& weights,
                 ImageTuple const& fixedPoint, ImageTuple const& taylorCoefficients, ImageTuple const& occlusions,
                 ImageTuple const& masks, ImageTuple const& otherVectors, std::vector<float const*> alignment,
                 NLTDE_Energy const& energy);

    // One iteration of both fields of the two-frame solver: each field's dual step (SpatialDualUpdater), then its
    // primal step and limit (process above) in one pass over its rows, with the values the two give in turn. With
    // freshDuals the duals are taken as 0 (the first iteration of a warp): they need not be zeroed first. With
    // followed, the caller's next call is another iteration of the same images (without freshDuals): the last
    // field's launch makes the duals that the next iteration's first launch would otherwise make first. Each
    // field's step reads the other field as that field's launch left it (limit included). With fieldsBefore[i]
    // (an image of field i's size, two channels), field i's launch copies each of its rows there before stepping
    // it: the field as it was before the iteration, which otherVectors may name for field 1 (field 0's), or which
    // the caller measures the iterations' change against.
    void iterate(ImageTuple const& vectors, ImageTuple const& dual, ImageTuple const& weights,
                 ImageTuple const& fixedPoint, ImageTuple const& taylorCoefficients, ImageTuple const& occlusions,
                 ImageTuple const& masks, ImageTuple const& otherVectors, std::vector<float const*> alignment,
                 NLTDE_Energy const& energy, bool freshDuals, bool followed = false,
                 std::array<KRP::Image::Image const*, 2> const& fieldsBefore = {});

    // What differs between the iterations of a block: the other fields, the images the fields are kept in before
    // they are stepped, and whether the duals are taken as 0 (see iterate).
    struct Iteration {
        ImageTuple otherVectors;
        std::array<KRP::Image::Image const*, 2> fieldsBefore{};
        bool freshDuals = false;
    };

    // The iterations one after the other as iterate runs them (followed applies to the last), with the same
    // values, in one parallel region: each field's runs wait inside it for the launch before theirs instead of
    // the pool ending one region and starting the next.
    void iterateBlock(ImageTuple const& vectors, ImageTuple const& dual, ImageTuple const& weights,
                      ImageTuple const& fixedPoint, ImageTuple const& taylorCoefficients,
                      ImageTuple const& occlusions, ImageTuple const& masks, std::vector<Iteration> const& iterations,
                      std::vector<float const*> const& alignment, NLTDE_Energy const& energy, bool followed);

    // One step of the three fields (slots: previous, current, next frame) of one view of the three-frame
    // solver: the central frame always, the side frames whose updateFrame switch is set, each over-relaxed by
    // the acceleration factor. dual and weights hold the spatial images of slots 0 to 2, then the temporal
    // images of links 3 (slot 0 with slot 1) and 4 (slot 2 with slot 1). Alignment is active when the list holds
    // exactly three blocks (current, previous, next frame).
    void processThreeFrames(ImageTuple const& vectors, ImageTuple const& dual, ImageTuple const& weights,
                            ImageTuple const& fixedPoint, ImageTuple const& taylorCoefficients,
                            ImageTuple const& otherVectors, ImageTuple const& occlusions, ImageTuple const& masks,
                            std::vector<float const*> alignment, NLTDE_Energy const& energy);

private:
    void clampToDiagonal(ImageTuple const& vectors) const;

    KRP::CodeGen::Flags _flags;
    float _lambda = 0.0f;
    float _previousLambda = 0.0f;
    // Whether the last iteration made field 0's run edges' duals for the next one (iterate with followed).
    bool _firstEdgeDualsMade = false;
};

} // namespace KRP::NLTDE
