// The two-frame primal step: per field, Main then Boundary, then the limit to the level's diagonal.

#include "correspondence/krpPrimalUpdater.h"

#include "krpRunInSteps.h"
#include "krpSolverLaunch.h"

#include "imageops/krpArithmetic.h"
#include "imageops/krpSetAndMask.h"

#include "KRP/Parallel/Parallel.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace KRP::NLTDE {

void PrimalUpdater::resetLambdas()
{
    _lambda = 0.0f;
    _previousLambda = 0.0f;
    _firstEdgeDualsMade = false;
}

void PrimalUpdater::updateLambdas()
{
    _previousLambda = _lambda;
    _lambda = (1.0f + std::sqrt(1.0f + 4.0f * _lambda * _lambda)) * 0.5f;
}

float PrimalUpdater::getAccelerationFactor() const
{
    return (_previousLambda - 1.0f) / _lambda;
}

namespace {

// The images of the two-frame primal kernels for field i: dual, weights, fixed point, coefficients,
// occlusions, [mask,] other field, field.
Detail::ImageList PrimalImages(int i, ImageTuple const& vectors, ImageTuple const& dual, ImageTuple const& weights,
                               ImageTuple const& fixedPoint, ImageTuple const& taylorCoefficients,
                               ImageTuple const& occlusions, ImageTuple const& masks, ImageTuple const& otherVectors)
{
    Detail::ImageList images{&dual.at(i), &weights.at(i), &fixedPoint.at(i), &taylorCoefficients.at(i),
                             &occlusions.at(i)};
    if (!masks.empty()) {
        images.push_back(&masks.at(i));
    }
    images.push_back(&otherVectors.at(i));
    images.push_back(&vectors[i]);
    return images;
}

// The parameters every primal kernel shares; alignment is the field's block, or null.
void SetPrimalParams(Detail::KernelLaunch& launch, NLTDE_Energy const& energy, float const* alignment)
{
    Detail::SetPrimalStepParams(launch, energy, alignment != nullptr);
    if (alignment) {
        launch.setData("alignment", alignment, 6 * sizeof(float));
    }
}

// The rows of a field are stepped in runs of at most about this many rows by the fused iteration: long enough
// that the duals of each run's first and last two rows, made apart from the run, are a small share.
constexpr int kRowsPerRun = 16;

// Fields of fewer pixels than this are stepped in one run, on the calling thread: a run's wait for the one before
// it would cost more than the run.
constexpr int kSmallFieldPixels = 1024;

// Runs are at least this many rows high where the field is cut into several: a quarter of the rows of a run are
// its edges' duals, made apart from it.
constexpr int kLeastRowsPerRun = 8;

// The number of runs of a field of the given size: one for small fields, else a multiple of the thread count where
// the height allows, so that every thread steps as many rows as the others (9 runs of 16 rows on 8 threads would
// take as long as 16), and no more than the field's width. The fields do not depend on it.
int RunsFor(int width, int height)
{
    if (static_cast<std::int64_t>(width) * height < kSmallFieldPixels) {
        return 1;
    }
    int const threads = static_cast<int>(std::clamp(KRP::Parallel::ThreadCount(), 1u, 64u));
    int const rounds = (height + kRowsPerRun * threads - 1) / (kRowsPerRun * threads);
    return std::clamp(rounds * threads, 1, std::min(width, std::max(1, height / kLeastRowsPerRun)));
}

} // namespace

void PrimalUpdater::process(ImageTuple const& vectors, ImageTuple const& dual, ImageTuple const& weights,
                            ImageTuple const& fixedPoint, ImageTuple const& taylorCoefficients,
                            ImageTuple const& occlusions, ImageTuple const& masks, ImageTuple const& otherVectors,
                            std::vector<float const*> alignment, NLTDE_Energy const& energy)
{
    using namespace KRP::Kernels;
    updateLambdas();
    bool const aligned = alignment.size() == 2;
    bool const masked = !masks.empty();
    for (int i = 0; i < static_cast<int>(vectors.size()); ++i) {
        Detail::ImageList const images =
            PrimalImages(i, vectors, dual, weights, fixedPoint, taylorCoefficients, occlusions, masks, otherVectors);
        Detail::Split const split = Detail::BothWaysSplit(vectors[i].bounds());
        for (int part = 0; part < 2; ++part) {
            auto launch =
                part == 0
                    ? (masked ? Detail::SolverLaunch(krpPreconditionedJNLPrimalUpdaterWithMasksMain_rpp,
                                                     "krpPreconditionedJNLPrimalUpdaterWithMasksMain", images, _flags)
                              : Detail::SolverLaunch(krpPreconditionedJNLPrimalUpdaterMain_rpp,
                                                     "krpPreconditionedJNLPrimalUpdaterMain", images, _flags))
                    : (masked ? Detail::SolverLaunch(krpPreconditionedJNLPrimalUpdaterWithMasksBoundary_rpp,
                                                     "krpPreconditionedJNLPrimalUpdaterWithMasksBoundary", images,
                                                     _flags)
                              : Detail::SolverLaunch(krpPreconditionedJNLPrimalUpdaterBoundary_rpp,
                                                     "krpPreconditionedJNLPrimalUpdaterBoundary", images, _flags));
            launch.set("neighbourhood", static_cast<std::int32_t>(energy.NLNeighbourhoodSize));
            SetPrimalParams(launch, energy, aligned ? alignment[static_cast<std::size_t>(i)] : nullptr);
            Detail::RunPart(launch, split, part);
        }
    }
    clampToDiagonal(vectors);
}

void PrimalUpdater::iterate(ImageTuple const& vectors, ImageTuple const& dual, ImageTuple const& weights,
                            ImageTuple const& fixedPoint, ImageTuple const& taylorCoefficients,
                            ImageTuple const& occlusions, ImageTuple const& masks, ImageTuple const& otherVectors,
                            std::vector<float const*> alignment, NLTDE_Energy const& energy, bool freshDuals,
                            bool followed, std::array<KRP::Image::Image const*, 2> const& fieldsBefore)
{
    iterateBlock(vectors, dual, weights, fixedPoint, taylorCoefficients, occlusions, masks,
                 {Iteration{otherVectors, fieldsBefore, freshDuals}}, alignment, energy, followed);
}

void PrimalUpdater::iterateBlock(ImageTuple const& vectors, ImageTuple const& dual, ImageTuple const& weights,
                                 ImageTuple const& fixedPoint, ImageTuple const& taylorCoefficients,
                                 ImageTuple const& occlusions, ImageTuple const& masks,
                                 std::vector<Iteration> const& iterations, std::vector<float const*> const& alignment,
                                 NLTDE_Energy const& energy, bool followed)
{
    using namespace KRP::Kernels;
    bool const aligned = alignment.size() == 2;
    bool const masked = !masks.empty();
    int const fields = static_cast<int>(vectors.size());
    // The launches of the block in order, each over its runs (one position a run).
    std::vector<Detail::KernelLaunch> launches;
    std::vector<Detail::Box> runsOf;
    for (std::size_t t = 0; t < iterations.size(); ++t) {
        Iteration const& iteration = iterations[t];
        bool const freshDuals = iteration.freshDuals;
        bool const iterationFollowed = t + 1 < iterations.size() || followed;
        updateLambdas();
        // Whether the run edges' duals of the field about to be stepped are made (by the previous launch).
        bool edgesMade = _firstEdgeDualsMade && !freshDuals;
        _firstEdgeDualsMade = false;
        for (int i = 0; i < fields; ++i) {
            Detail::Box const b = vectors[i].bounds();
            if (b.isEmpty()) {
                edgesMade = false;
                continue;
            }
            int const runs = RunsFor(b.width(), b.height());
            // The launch makes the run edges' duals of the next field of this iteration, or of field 0 for the next
            // iteration, when that field has the same size (so the same runs) and is not this one.
            int const nextField = i + 1 < fields ? i + 1 : (iterationFollowed ? 0 : i);
            bool const next = nextField != i && vectors[nextField].bounds() == b;
            Detail::ImageList const primal = PrimalImages(i, vectors, dual, weights, fixedPoint, taylorCoefficients,
                                                          occlusions, masks, iteration.otherVectors);
            KRP::Image::Image const* const before =
                i < 2 ? iteration.fieldsBefore[static_cast<std::size_t>(i)] : nullptr;
            bool const keep = before != nullptr;
            Detail::Require(!keep || (before->bounds().width() == b.width() &&
                                      before->bounds().height() == b.height() && before->channels() == 2),
                            "an image of the field's size and two channels to keep the field in");
            Detail::ImageList images{primal[0], primal[1], &dual.at(nextField), &weights.at(nextField),
                                     &vectors[nextField], keep ? before : &vectors[i]};
            images.insert(images.end(), primal.begin() + 2, primal.end());
            for (int phase = edgesMade ? 1 : 0; phase < 2; ++phase) {
                Detail::KernelLaunch launch =
                    masked ? Detail::SolverLaunch(krpPreconditionedJNLPrimalDualIterationWithMasks_rpp,
                                                  "krpPreconditionedJNLPrimalDualIterationWithMasks", images, _flags)
                           : Detail::SolverLaunch(krpPreconditionedJNLPrimalDualIteration_rpp,
                                                  "krpPreconditionedJNLPrimalDualIteration", images, _flags);
                launch.set("neighbourhood", static_cast<std::int32_t>(energy.NLNeighbourhoodSize));
                SetPrimalParams(launch, energy, aligned ? alignment[static_cast<std::size_t>(i)] : nullptr);
                launch.set("huberThreshold", energy.huberThreshold);
                launch.set("fresh", freshDuals);
                launch.set("phase", static_cast<std::int32_t>(phase));
                launch.set("runs", static_cast<std::int32_t>(runs));
                launch.set("next", phase == 1 && next);
                launch.set("nextFresh", nextField != 0 && freshDuals);
                launch.set("keep", phase == 1 && keep);
                Detail::Settle(launch, b);
                launches.push_back(std::move(launch));
                runsOf.push_back(Detail::Box{b.x, b.y, b.x + runs, b.y + 1});
            }
            edgesMade = next && nextField != 0;
            _firstEdgeDualsMade = next && nextField == 0;
        }
    }
    std::vector<int> counts;
    for (Detail::Box const& runs : runsOf) {
        counts.push_back(runs.width());
    }
    Detail::RunInSteps(counts, [&](std::size_t s, int run) {
        Detail::Box const& runs = runsOf[s];
        launches[s].run(Detail::Box{runs.x + run, runs.y, runs.x + run + 1, runs.t}, 0, false);
    });
}

void PrimalUpdater::clampToDiagonal(ImageTuple const& vectors) const
{
    if (vectors.empty()) {
        return;
    }
    float const w = static_cast<float>(vectors.width()), h = static_cast<float>(vectors.height());
    float const d = std::sqrt(w * w + h * h);
    KRP::Parallel::RunTasks(vectors.size(), [&](std::size_t i) {
        KRP::Common::Clamp(vectors[static_cast<int>(i)], vectors[static_cast<int>(i)], -d, d);
    });
}

void PrimalUpdater::processThreeFrames(ImageTuple const& vectors, ImageTuple const& dual, ImageTuple const& weights,
                                       ImageTuple const& fixedPoint, ImageTuple const& taylorCoefficients,
                                       ImageTuple const& otherVectors, ImageTuple const& occlusions,
                                       ImageTuple const& masks, std::vector<float const*> alignment,
                                       NLTDE_Energy const& energy)
{
    using namespace KRP::Kernels;
    updateLambdas();
    float const a = getAccelerationFactor();
    bool const aligned = alignment.size() == 3;
    bool const masked = !masks.empty();
    int const n = energy.numberOfFrames;
    // The alignment block of each slot: list entry 1 (previous), 0 (current), 2 (next).
    int const blockOfSlot[3] = {1, 0, 2};
    auto const make = [&](int slot, Detail::ImageList images, bool central) {
        images.push_back(&fixedPoint.at(slot));
        images.push_back(&taylorCoefficients.at(slot));
        images.push_back(&occlusions.at(slot));
        if (masked) {
            images.push_back(&masks.at(slot));
        }
        images.push_back(&dual.at(slot));
        images.push_back(&weights.at(slot));
        images.push_back(&vectors.at(slot));
        images.push_back(&otherVectors.at(slot));
        auto launch =
            central ? (masked ? Detail::SolverLaunch(krpJointSpatioTemporalPrimalUpdateWithMasksKernelCentralFrame_rpp,
                                                     "krpJointSpatioTemporalPrimalUpdateWithMasksKernelCentralFrame",
                                                     images, _flags)
                              : Detail::SolverLaunch(krpJointSpatioTemporalPrimalUpdateKernelCentralFrame_rpp,
                                                     "krpJointSpatioTemporalPrimalUpdateKernelCentralFrame", images,
                                                     _flags))
                    : (masked ? Detail::SolverLaunch(krpJointSpatioTemporalPrimalUpdateWithMasksKernelSideFrames_rpp,
                                                     "krpJointSpatioTemporalPrimalUpdateWithMasksKernelSideFrames",
                                                     images, _flags)
                              : Detail::SolverLaunch(krpJointSpatioTemporalPrimalUpdateKernelSideFrames_rpp,
                                                     "krpJointSpatioTemporalPrimalUpdateKernelSideFrames", images,
                                                     _flags));
        launch.set("size", static_cast<std::int32_t>(energy.TNeighbourhoodSize));
        launch.set("spacing", static_cast<std::int32_t>(energy.TNeighbourhoodSpacing));
        SetPrimalParams(launch, energy,
                        aligned ? alignment[static_cast<std::size_t>(blockOfSlot[slot])] : nullptr);
        launch.set("acceleration", a);
        launch.set("neighbourhood", static_cast<std::int32_t>(energy.NLNeighbourhoodSize));
        return launch;
    };
    // Every updated frame's step at once, in strips of whole rows: a step writes only its own frame's field and
    // reads no other frame's field of this view (the links' duals hold what it needs of them).
    std::vector<Detail::ImageList> const links{{&dual.at(n), &weights.at(n)},
                                               {&dual.at(n), &dual.at(n + 1), &weights.at(n), &weights.at(n + 1)},
                                               {&dual.at(n + 1), &weights.at(n + 1)}};
    std::vector<Detail::RegionLaunch> jobs;
    for (int slot : {1, 0, 2}) {
        if (slot != 1 && !energy.updateFrame[static_cast<std::size_t>(slot)]) {
            continue;
        }
        Detail::ImageList const& slotLinks = links[static_cast<std::size_t>(slot)];
        jobs.push_back(
            {vectors.at(slot).bounds(), [&make, &slotLinks, slot] { return make(slot, slotLinks, slot == 1); }});
    }
    Detail::RunAtOnce(jobs);
    clampToDiagonal(vectors);
}

} // namespace KRP::NLTDE
