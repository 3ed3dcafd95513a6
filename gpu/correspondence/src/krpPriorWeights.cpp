// The spatial prior weights: the kernel of the form chosen by the arguments, Main then Boundary.

#include "correspondence/krpPriorWeights.h"

#include "krpSolverLaunch.h"

#include "KRP/Parallel/Parallel.h"

#include "imageops/krpSetAndMask.h"

#include <vector>

namespace KRP::NLTDE {

using KRP::Image::Image;

namespace {

// Adds the Main and Boundary jobs of the weights of one guide (of the form the arguments choose) to jobs; a
// weights image wider than the links or higher than the guide is cleared first, at once.
void AddWeightJobs(std::vector<Detail::RegionLaunch>& jobs, KRP::CodeGen::Flags flags, Image const& guide,
                   Image const* vectors, Image const* mask, Image const& weights, NLTDE_Energy const& energy)
{
    using namespace KRP::Kernels;
    // One row of the choice below: the program for the Main part and the one for the Boundary
    // part, each with the name that SolverLaunch receives beside it.
    struct Form {
        KRP::Compute::ProgramSource const* main;
        char const* mainName;
        KRP::Compute::ProgramSource const* boundary;
        char const* boundaryName;
    };
    // The row order is fixed by the index computed below: vectors add 2 and a mask adds 1, so a
    // new row or another order must change that sum too. The table is static because the job
    // callback keeps a reference to its row.
    static Form const forms[4] = {
        {&krpNLPriorWeightsMain_rpp, "krpNLPriorWeightsMain", &krpNLPriorWeightsBoundary_rpp,
         "krpNLPriorWeightsBoundary"},
        {&krpNLPriorWeightsWithMaskMain_rpp, "krpNLPriorWeightsWithMaskMain", &krpNLPriorWeightsWithMaskBoundary_rpp,
         "krpNLPriorWeightsWithMaskBoundary"},
        {&krpNLFlattenedPriorWeightsMain_rpp, "krpNLFlattenedPriorWeightsMain",
         &krpNLFlattenedPriorWeightsBoundary_rpp, "krpNLFlattenedPriorWeightsBoundary"},
        {&krpNLFlattenedPriorWeightsWithMaskMain_rpp, "krpNLFlattenedPriorWeightsWithMaskMain",
         &krpNLFlattenedPriorWeightsWithMaskBoundary_rpp, "krpNLFlattenedPriorWeightsWithMaskBoundary"}};
    // Vectors without a mask give 2 + 0, the flattened pair without mask; a mask alone gives 0 +
    // 1.
    Form const& form = forms[(vectors ? 2 : 0) + (mask ? 1 : 0)];

    // The kernels write every link of every pixel of the guide: only a larger weights image needs clearing.
    Detail::Box const g = guide.bounds(), b = weights.bounds();
    // The links of a pixel lie side by side in the weights image, so a row of it is n times as
    // wide as a row of the guide.
    int const n = Detail::LinkCount(energy.NLNeighbourhoodSize);
    // With n = 4 and a guide of 100 x 50, weights of 400 x 50 are left alone and weights of 408 x
    // 50 are cleared. The clearing has to stay ahead of the launch of the jobs, or it would wipe
    // their results.
    if (n == 0 || b.width() != n * g.width() || b.height() != g.height()) {
        KRP::Common::Zero(weights);
    }
    // The order is guide, vectors, mask, weights. An absent input is left out, not passed as an
    // empty image, so the list has the length that goes with the chosen form.
    Detail::ImageList images{&guide};
    if (vectors) {
        images.push_back(vectors);
    }
    if (mask) {
        images.push_back(mask);
    }
    images.push_back(&weights);
    bool const flattened = vectors != nullptr;
    // The image list is a local and is captured by value; form refers to the static table and
    // energy to the caller's object, which both outlast this call. Part 0 is Main, any other part
    // Boundary.
    Detail::AddParts(jobs, Detail::ForwardLinkSplit(g), [&form, images, flags, flattened, &energy](int part) {
        auto launch = part == 0 ? Detail::SolverLaunch(*form.main, form.mainName, images, flags)
                                : Detail::SolverLaunch(*form.boundary, form.boundaryName, images, flags);
        // Only the two flattened forms get a threshold; the other parameters are common to all
        // four.
        if (flattened) {
            launch.set("threshold", energy.priorFlatteningThreshold);
        }
        launch.set("alpha", energy.NLAlpha);
        launch.set("beta", energy.NLBeta);
        launch.set("neighbourhood", static_cast<std::int32_t>(energy.NLNeighbourhoodSize));
        return launch;
    });
}

} // namespace

// Common end of the four overloads for a single guide: a null vectors or mask pointer means that
// input is absent, and this alone selects the form.
void SpatialPriorWeightsCalculator::launch(Image const& guide, Image const* vectors, Image const* mask,
                                           Image const& weights, NLTDE_Energy const& energy) const
{
    std::vector<Detail::RegionLaunch> jobs;
    AddWeightJobs(jobs, _flags, guide, vectors, mask, weights, energy);
    Detail::RunAtOnce(jobs);
}

void SpatialPriorWeightsCalculator::process(Image const& guide, Image const& weights, NLTDE_Energy const& energy) const
{
    launch(guide, nullptr, nullptr, weights, energy);
}

void SpatialPriorWeightsCalculator::processWithMask(Image const& guide, Image const& mask, Image const& weights,
                                                    NLTDE_Energy const& energy) const
{
    launch(guide, nullptr, &mask, weights, energy);
}

void SpatialPriorWeightsCalculator::process(Image const& guide, Image const& vectors, Image const& weights,
                                            NLTDE_Energy const& energy) const
{
    launch(guide, &vectors, nullptr, weights, energy);
}

void SpatialPriorWeightsCalculator::processWithMask(Image const& guide, Image const& vectors, Image const& mask,
                                                    Image const& weights, NLTDE_Energy const& energy) const
{
    launch(guide, &vectors, &mask, weights, energy);
}

// Weights of several guides without flattening. The jobs of all guides go into one list and run
// together, so no two guides may share a weights image.
void SpatialPriorWeightsCalculator::process(ImageTuple const& guides, ImageTuple const& masks,
                                            ImageTuple const& weights, NLTDE_Energy const& energy) const
{
    // Every guide's weights at once (Main and Boundary parts, in strips).
    std::vector<Detail::RegionLaunch> jobs;
    for (int i = 0; i < static_cast<int>(guides.size()); ++i) {
        // An empty mask tuple means no masks at all; otherwise masks[i] is read for each guide, so
        // there must be one per guide.
        AddWeightJobs(jobs, _flags, guides[i], nullptr, masks.empty() ? nullptr : &masks[i], weights.at(i), energy);
    }
    Detail::RunAtOnce(jobs);
}

// Applies the flattening to weights that were computed earlier without it: the unflattened weights
// take the place of the guide, so neither alpha nor beta is set here.
void SpatialPriorWeightsCalculator::flatten(ImageTuple const& unflattened, ImageTuple const& vectors,
                                            ImageTuple const& weights, NLTDE_Energy const& energy) const
{
    using namespace KRP::Kernels;
    // Every field's flattening at once (Main and Boundary parts, in strips).
    std::vector<Detail::RegionLaunch> jobs;
    // The number of vector fields sets the count; unflattened and weights must each hold at least
    // as many images.
    for (int i = 0; i < static_cast<int>(vectors.size()); ++i) {
        Image const& field = vectors.at(i);
        Detail::Box const g = field.bounds(), b = weights.at(i).bounds();
        int const n = Detail::LinkCount(energy.NLNeighbourhoodSize);
        // The same size rule as in AddWeightJobs, measured against the vector field because there
        // is no guide here.
        if (n == 0 || b.width() != n * g.width() || b.height() != g.height()) {
            KRP::Common::Zero(weights.at(i));
        }
        Detail::ImageList const images{&unflattened.at(i), &field, &weights.at(i)};
        Detail::AddParts(jobs, Detail::ForwardLinkSplit(g), [this, images, &energy](int part) {
            auto launch = part == 0 ? Detail::SolverLaunch(krpNLFlattenPriorWeightsMain_rpp,
                                                           "krpNLFlattenPriorWeightsMain", images, _flags)
                                    : Detail::SolverLaunch(krpNLFlattenPriorWeightsBoundary_rpp,
                                                           "krpNLFlattenPriorWeightsBoundary", images, _flags);
            launch.set("threshold", energy.priorFlatteningThreshold);
            launch.set("neighbourhood", static_cast<std::int32_t>(energy.NLNeighbourhoodSize));
            return launch;
        });
    }
    Detail::RunAtOnce(jobs);
}

// Computes flattened weights straight from the guides in one pass, where flatten starts from
// existing weights. Each guide needs its own vector field, while the masks may be empty.
void SpatialPriorWeightsCalculator::process(ImageTuple const& guides, ImageTuple const& vectors,
                                            ImageTuple const& masks, ImageTuple const& weights,
                                            NLTDE_Energy const& energy) const
{
    std::vector<Detail::RegionLaunch> jobs;
    for (int i = 0; i < static_cast<int>(guides.size()); ++i) {
        AddWeightJobs(jobs, _flags, guides[i], &vectors.at(i), masks.empty() ? nullptr : &masks[i], weights.at(i),
                      energy);
    }
    Detail::RunAtOnce(jobs);
}

void TemporalPriorWeightsCalculator::process(ImageTuple const& guides, ImageTuple const& weights,
                                             NLTDE_Energy const& energy) const
{
    // The empty tuple stands for no masks and selects the program without mask below.
    process(guides, ImageTuple(), weights, energy);
}

// Fills one weights image per temporal pair. They are stored behind the first numberOfFrames
// entries of weights, which this method leaves untouched.
void TemporalPriorWeightsCalculator::process(ImageTuple const& guides, ImageTuple const& masks,
                                             ImageTuple const& weights, NLTDE_Energy const& energy) const
{
    using namespace KRP::Kernels;
    if (guides.empty()) {
        return;
    }
    int const n = energy.numberOfFrames;
    // The margin kept free on each side: size 3 and spacing 2 give (3 - 1) * 2 = 4 pixels. Sizes
    // below 1 and negative spacings count as no margin.
    int const m = std::max(0, energy.TNeighbourhoodSize - 1) * std::max(0, energy.TNeighbourhoodSpacing);
    Detail::Box const region{m, m, guides.width() - m, guides.height() - m};
    // The smaller of the stated and the stored number of pairs: 5 stated with 3 stored run 3. A
    // negative number becomes 0, since the cast to size_t below would turn it into a huge count.
    int const pairs = std::max(0, std::min(energy.numberOfTemporalPairs, static_cast<int>(energy.temporalPairs.size())));
    // The pairs at once: each writes only its own weights (a small level's launch is one band or a few).
    KRP::Parallel::RunTasks(static_cast<std::size_t>(pairs), [&](std::size_t pair) {
        int const k = static_cast<int>(pair);
        auto const [a, b] = energy.temporalPairs[pair];
        // With 5 frames, pair 2 writes to entry 7.
        Image const& out = weights.at(n + k);
        // The launch covers only the region inside the margin, so the border keeps the zeros
        // written here.
        KRP::Common::Zero(out);
        // The order within a pair matters: the first frame leads, and only its mask is passed on.
        Detail::ImageList images{&guides.at(a), &guides.at(b)};
        if (!masks.empty()) {
            images.push_back(&masks.at(a));
        }
        images.push_back(&out);
        auto launch = masks.empty() ? Detail::SolverLaunch(krpTPriorWeightsMain_rpp, "krpTPriorWeightsMain", images, _flags)
                                    : Detail::SolverLaunch(krpTPriorWeightsWithMaskMain_rpp,
                                                           "krpTPriorWeightsWithMaskMain", images, _flags);
        launch.set("gamma", energy.TGamma);
        launch.set("consistency", energy.temporalConsistency);
        launch.set("spacing", static_cast<std::int32_t>(energy.TNeighbourhoodSpacing));
        launch.set("size", static_cast<std::int32_t>(energy.TNeighbourhoodSize));
        // The region is taken from the origin of the first guide.
        Detail::Box const& g = guides.at(a).bounds();
        // With a margin of 4, a guide whose origin is (10, 20) is processed from (14, 24).
        Detail::RunOver(launch, region.translated(g.x, g.y));
    });
}

} // namespace KRP::NLTDE
