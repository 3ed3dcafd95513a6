// The spatial dual step: Main then Boundary over two channels; the temporal dual step over the linked pixels;
// and both of a three-frame iteration at once.

#include "correspondence/krpDualUpdaters.h"

#include "krpSolverLaunch.h"

namespace KRP::NLTDE {

using KRP::Image::Image;

namespace {

// Bound: vectors, dual, weights.
Detail::KernelLaunch SpatialDualLaunch(int part, Detail::ImageList const& images, NLTDE_Energy const& energy,
                                       KRP::CodeGen::Flags flags)
{
    using namespace KRP::Kernels;
    // Part 0 is the interior and any other value the boundary, matching the part numbers that
    // RunPart and AddParts hand over. Both launches bind the same images and take the same
    // parameters, so together they make one step.
    auto launch = part == 0 ? Detail::SolverLaunch(krpPreconditionedNLDualUpdaterMain_rpp,
                                                   "krpPreconditionedNLDualUpdaterMain", images, flags)
                            : Detail::SolverLaunch(krpPreconditionedNLDualUpdaterBoundary_rpp,
                                                   "krpPreconditionedNLDualUpdaterBoundary", images, flags);
    launch.set("huberThreshold", energy.huberThreshold);
    launch.set("neighbourhood", static_cast<std::int32_t>(energy.NLNeighbourhoodSize));
    return launch;
}

// A frame past the end of updateFrame counts as updated, so an empty list updates every frame;
// with 2 entries and 3 frames, frame 2 is updated whatever the entries say.
bool Updated(int i, NLTDE_Energy const& energy)
{
    return i >= static_cast<int>(energy.updateFrame.size()) || energy.updateFrame[static_cast<std::size_t>(i)];
}

// The temporal dual launches of every pair of the energy and the linked pixels each runs over.
std::vector<Detail::RegionLaunch> TemporalDualJobs(ImageTuple const& vectors, ImageTuple const& dual,
                                                   ImageTuple const& weights, NLTDE_Energy const& energy,
                                                   KRP::CodeGen::Flags flags)
{
    using namespace KRP::Kernels;
    std::vector<Detail::RegionLaunch> jobs;
    // An empty tuple has no size to take the region from, so there are no jobs.
    if (vectors.empty()) {
        return jobs;
    }
    // Pair k's duals and weights sit at n + k, after the per-frame ones: with 3 frames, pair 1 is
    // at index 4.
    int const n = energy.numberOfFrames;
    // The margin is (size - 1) * spacing pixels on each side: size 3 and spacing 2 give 4, so a
    // width of 100 leaves columns 4 to 95. The clamps keep it at 0 when size or spacing is not
    // positive.
    int const m = std::max(0, energy.TNeighbourhoodSize - 1) * std::max(0, energy.TNeighbourhoodSpacing);
    Detail::Box const region{m, m, vectors.width() - m, vectors.height() - m};
    for (int k = 0; k < energy.numberOfTemporalPairs && k < static_cast<int>(energy.temporalPairs.size()); ++k) {
        auto const [a, b] = energy.temporalPairs[static_cast<std::size_t>(k)];
        Detail::ImageList const images{&vectors.at(a), &vectors.at(b), &dual.at(n + k), &weights.at(n + k)};
        Detail::Box const& v = vectors.at(a).bounds();
        // The region is counted from 0, so it is moved to the origin of frame a's bounds.
        Detail::Box const linked = region.translated(v.x, v.y);
        // When the margins meet or cross, the far edge is raised to the near one and the region is
        // empty rather than inverted: width 6 with margin 4 gives 4 to 2, which becomes 4 to 4.
        jobs.push_back({{linked.x, linked.y, std::max(linked.x, linked.r), std::max(linked.y, linked.t)},
                        [images, &energy, flags] {
                            // The launch is built only when the job's make is called. The job
                            // holds pointers to the images and a reference to the energy, so the
                            // tuples and the energy must outlive the list.
                            auto launch = Detail::SolverLaunch(krpPreconditionedTDualUpdaterMain_rpp,
                                                               "krpPreconditionedTDualUpdaterMain", images, flags);
                            launch.set("huberThreshold", energy.huberThreshold);
                            launch.set("size", static_cast<std::int32_t>(energy.TNeighbourhoodSize));
                            launch.set("spacing", static_cast<std::int32_t>(energy.TNeighbourhoodSpacing));
                            return launch;
                        }});
    }
    return jobs;
}

} // namespace

void SpatialDualUpdater::process(Image const& vectors, Image const& dual, Image const& weights,
                                 NLTDE_Energy const& energy) const
{
    Detail::ImageList const images{&vectors, &dual, &weights};
    Detail::Split const split = Detail::ForwardLinkSplit(vectors.bounds());
    for (int part = 0; part < 2; ++part) {
        auto launch = SpatialDualLaunch(part, images, energy, _flags);
        Detail::RunPart(launch, split, part, 2);
    }
}

// Duals and weights of frame i are at index i. Without onlyUpdatedFrames the updateFrame flags are
// ignored.
void SpatialDualUpdater::process(ImageTuple const& vectors, ImageTuple const& dual, ImageTuple const& weights,
                                 NLTDE_Energy const& energy, bool onlyUpdatedFrames) const
{
    for (int i = 0; i < static_cast<int>(vectors.size()); ++i) {
        if (!onlyUpdatedFrames || Updated(i, energy)) {
            process(vectors[i], dual.at(i), weights.at(i), energy);
        }
    }
}

// Runs the pairs one after another, each launch made just before its run; updateFrame plays no
// part here.
void TemporalDualUpdater::process(ImageTuple const& vectors, ImageTuple const& dual, ImageTuple const& weights,
                                  NLTDE_Energy const& energy) const
{
    for (Detail::RegionLaunch const& job : TemporalDualJobs(vectors, dual, weights, energy, _flags)) {
        auto launch = job.make();
        Detail::RunOver(launch, job.region);
    }
}

// Puts the temporal jobs and both spatial parts of each updated frame into one list. Spatial jobs
// bind dual i and temporal ones dual n + k, which stay distinct while vectors holds at most n
// frames. The flags skip frames in the spatial step only; every listed pair still gets its
// temporal step.
void SpatioTemporalDualUpdater::process(ImageTuple const& vectors, ImageTuple const& dual, ImageTuple const& weights,
                                        NLTDE_Energy const& energy) const
{
    std::vector<Detail::RegionLaunch> jobs = TemporalDualJobs(vectors, dual, weights, energy, _flags);
    for (int i = 0; i < static_cast<int>(vectors.size()); ++i) {
        if (!Updated(i, energy)) {
            continue;
        }
        Detail::ImageList const images{&vectors[i], &dual.at(i), &weights.at(i)};
        // A local copy lets the lambda hold the flags by value instead of through this.
        KRP::CodeGen::Flags const flags = _flags;
        Detail::AddParts(jobs, Detail::ForwardLinkSplit(vectors[i].bounds()),
                         [images, &energy, flags](int part) { return SpatialDualLaunch(part, images, energy, flags); },
                         2);
    }
    Detail::RunAtOnce(jobs);
}

} // namespace KRP::NLTDE
