#pragma once

// The dual step of the solver's preconditioned primal-dual iteration for the non-local spatial prior: per link
// and component y = clip((y + s/2 du) / (1 + s eps / 2)) with the link's field difference du and the Huber
// threshold eps (design note, 4.2). One Main launch and three Boundary launches, over two channels.

#include "correspondence/krpNLTDEParameters.h"

#include "bridge/krpImageTuple.h"

#include "KRP/CodeGen/Flags.h"
#include "KRP/Image/Image.h"

namespace KRP::NLTDE {

using KRP::Common::ImageTuple::ImageTuple;

class SpatialDualUpdater {
public:
    explicit SpatialDualUpdater(KRP::CodeGen::Flags flags) : _flags(flags) {}

    void process(KRP::Image::Image const& vectors, KRP::Image::Image const& dual, KRP::Image::Image const& weights,
                 NLTDE_Energy const& energy) const;
    // Every index of vectors; with onlyUpdatedFrames only those whose updateFrame switch is set.
    void process(ImageTuple const& vectors, ImageTuple const& dual, ImageTuple const& weights,
                 NLTDE_Energy const& energy, bool onlyUpdatedFrames) const;

private:
    KRP::CodeGen::Flags _flags;
};

// The dual step of the three-frame solver's temporal links (temporalPairs (a, b) into dual[numberOfFrames + k]),
// over the pixels that have links; the updateFrame switches are ignored.
class TemporalDualUpdater {
public:
    explicit TemporalDualUpdater(KRP::CodeGen::Flags flags) : _flags(flags) {}

    void process(ImageTuple const& vectors, ImageTuple const& dual, ImageTuple const& weights,
                 NLTDE_Energy const& energy) const;

private:
    KRP::CodeGen::Flags _flags;
};

// The dual steps of a three-frame iteration: the spatial ones of the frames whose updateFrame switch is set and
// the temporal ones, with the values of SpatialDualUpdater (onlyUpdatedFrames) and TemporalDualUpdater in turn,
// all at once (each step reads only the fields and writes only its own duals).
class SpatioTemporalDualUpdater {
public:
    explicit SpatioTemporalDualUpdater(KRP::CodeGen::Flags flags) : _flags(flags) {}

    void process(ImageTuple const& vectors, ImageTuple const& dual, ImageTuple const& weights,
                 NLTDE_Energy const& energy) const;

private:
    KRP::CodeGen::Flags _flags;
};

} // namespace KRP::NLTDE
