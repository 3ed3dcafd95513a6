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
        if (part == 0) {
            Detail::RunOver(launch, split.main, 2);
        } else {
            for (Detail::Box const& band : split.bands) {
                Detail::RunOver(launch, band, 2);
            }
        }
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

} // namespace KRP::NLTDE
