// The spatial dual step: Main then Boundary over two channels.

#include "correspondence/krpDualUpdaters.h"

#include "krpSolverLaunch.h"

namespace KRP::NLTDE {

using KRP::Image::Image;

void SpatialDualUpdater::process(Image const& vectors, Image const& dual, Image const& weights,
                                 NLTDE_Energy const& energy) const
{
    using namespace KRP::Kernels;
    Detail::ImageList const images{&vectors, &dual, &weights};
    Detail::Split const split = Detail::ForwardLinkSplit(vectors.bounds());
    for (int part = 0; part < 2; ++part) {
        auto launch = part == 0 ? Detail::SolverLaunch(krpPreconditionedNLDualUpdaterMain_rpp,
                                                       "krpPreconditionedNLDualUpdaterMain", images, _flags)
                                : Detail::SolverLaunch(krpPreconditionedNLDualUpdaterBoundary_rpp,
                                                       "krpPreconditionedNLDualUpdaterBoundary", images, _flags);
        launch.set("huberThreshold", energy.huberThreshold);
        launch.set("neighbourhood", static_cast<std::int32_t>(energy.NLNeighbourhoodSize));
        Detail::RunPart(launch, split, part, 2);
    }
}

void SpatialDualUpdater::process(ImageTuple const& vectors, ImageTuple const& dual, ImageTuple const& weights,
                                 NLTDE_Energy const& energy, bool onlyUpdatedFrames) const
{
    for (int i = 0; i < static_cast<int>(vectors.size()); ++i) {
        bool const updated = i >= static_cast<int>(energy.updateFrame.size()) ||
                             energy.updateFrame[static_cast<std::size_t>(i)];
        if (!onlyUpdatedFrames || updated) {
            process(vectors[i], dual.at(i), weights.at(i), energy);
        }
    }
}

void TemporalDualUpdater::process(ImageTuple const& vectors, ImageTuple const& dual, ImageTuple const& weights,
                                  NLTDE_Energy const& energy) const
{
    using namespace KRP::Kernels;
    if (vectors.empty()) {
        return;
    }
    int const n = energy.numberOfFrames;
    int const m = std::max(0, energy.TNeighbourhoodSize - 1) * std::max(0, energy.TNeighbourhoodSpacing);
    Detail::Box const region{m, m, vectors.width() - m, vectors.height() - m};
    for (int k = 0; k < energy.numberOfTemporalPairs && k < static_cast<int>(energy.temporalPairs.size()); ++k) {
        auto const [a, b] = energy.temporalPairs[static_cast<std::size_t>(k)];
        Detail::ImageList const images{&vectors.at(a), &vectors.at(b), &dual.at(n + k), &weights.at(n + k)};
        auto launch = Detail::SolverLaunch(krpPreconditionedTDualUpdaterMain_rpp, "krpPreconditionedTDualUpdaterMain",
                                           images, _flags);
        launch.set("huberThreshold", energy.huberThreshold);
        launch.set("size", static_cast<std::int32_t>(energy.TNeighbourhoodSize));
        launch.set("spacing", static_cast<std::int32_t>(energy.TNeighbourhoodSpacing));
        Detail::Box const& v = vectors.at(a).bounds();
        Detail::RunOver(launch, region.translated(v.x, v.y));
    }
}

} // namespace KRP::NLTDE
