// The three-frame iteration of one view in one launch over runs of rows (and, at a warp's first iteration, a launch
// that makes the duals at the runs' edges first).

#include "correspondence/krpSpatioTemporalIteration.h"

#include "correspondence/krpSolverSupportFilters.h"

#include "krpSolverLaunch.h"

#include "KRP/Parallel/Parallel.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace KRP::NLTDE {

namespace {

// Runs are about this many rows high where the field's height and the links' reach allow: long enough that the
// duals of each run's edges, made apart from the run, are a small share.
constexpr int kRowsPerRun = 16;

// Fields of fewer pixels than this (the coarsest level) are stepped in one run, on the calling thread.
constexpr int kSmallFieldPixels = 4096;

// At most this many runs of parity 0, so that parity 1's one more is still one band each of the launch.
constexpr int kMostRuns = 63;

bool Updated(int slot, NLTDE_Energy const& energy)
{
    return slot >= static_cast<int>(energy.updateFrame.size()) || energy.updateFrame[static_cast<std::size_t>(slot)];
}

} // namespace

int SpatioTemporalIteration::RunsFor(int width, int height, int margin)
{
    if (static_cast<std::int64_t>(width) * height < kSmallFieldPixels) {
        return 1;
    }
    int const reach = std::max(Detail::kLinkReach, margin);
    int const highest = std::min({kMostRuns, width - 1, height / (4 * reach)});
    int const threads = static_cast<int>(std::clamp(KRP::Parallel::ThreadCount(), 1u, 64u));
    int const rounds = (height + kRowsPerRun * threads - 1) / (kRowsPerRun * threads);
    int runs = std::min(highest, rounds * threads);
    if (runs > threads) {
        runs -= runs % threads;
    }
    return runs < 2 ? 1 : runs;
}

void SpatioTemporalIteration::process(ImageTuple const& vectors, ImageTuple const& dual, ImageTuple const& weights,
                                      ImageTuple const& fixedPoint, ImageTuple const& taylorCoefficients,
                                      ImageTuple const& otherVectors, ImageTuple const& occlusions,
                                      ImageTuple const& masks, std::vector<float const*> const& alignment,
                                      NLTDE_Energy const& energy, float acceleration, bool freshDuals, bool followed)
{
    using namespace KRP::Kernels;
    constexpr int kSlots = 3;
    int const n = energy.numberOfFrames;
    Detail::Require(n == kSlots && vectors.size() == kSlots && fixedPoint.size() == kSlots &&
                        taylorCoefficients.size() == kSlots && otherVectors.size() == kSlots &&
                        occlusions.size() == kSlots && (masks.empty() || masks.size() == kSlots),
                    "three frames: one image of each kind per slot");
    Detail::Require(static_cast<int>(dual.size()) >= n + 2 && static_cast<int>(weights.size()) >= n + 2,
                    "the spatial duals and weights of every slot, then those of two temporal links");
    int const links = std::clamp(std::min(energy.numberOfTemporalPairs, static_cast<int>(energy.temporalPairs.size())),
                                 0, 2);
    std::pair<int, int> const linked[2] = {{0, 1}, {2, 1}};
    for (int k = 0; k < links; ++k) {
        Detail::Require(energy.temporalPairs[static_cast<std::size_t>(k)] == linked[k],
                        "temporal links from the side frames to the central frame: (0, 1), then (2, 1)");
    }
    Detail::Box const b = vectors.at(1).bounds();
    for (int slot = 0; slot < kSlots; ++slot) {
        Detail::Require(vectors.at(slot).bounds().width() == b.width() &&
                            vectors.at(slot).bounds().height() == b.height(),
                        "the three fields of one size");
    }
    if (b.isEmpty()) {
        return;
    }
    int const margin = std::max(0, std::clamp(energy.TNeighbourhoodSize, 1, 8) - 1) *
                       std::max(0, energy.TNeighbourhoodSpacing);
    int const runs = RunsFor(b.width(), b.height(), margin);
    if (freshDuals) {
        _parity = 0;
        _edgesMade = false;
    }
    int const parity = runs > 1 ? _parity : 0;
    if (freshDuals) {
        // The duals no step makes hold 0 for the steps that read them (the central frame's, or a link's).
        ImageTuple unstepped;
        for (int slot = 0; slot < kSlots; ++slot) {
            if (!Updated(slot, energy)) {
                unstepped.add(dual.at(slot));
            }
        }
        for (int k = links; k < 2; ++k) {
            unstepped.add(dual.at(n + k));
        }
        SetToZero(unstepped);
    }
    bool const masked = !masks.empty();
    bool const aligned = alignment.size() == kSlots;
    // The alignment block of each slot: list entry 1 (previous), 0 (current), 2 (next).
    int const blockOfSlot[kSlots] = {1, 0, 2};
    std::array<float, 18> blocks{};
    for (int slot = 0; slot < kSlots && aligned; ++slot) {
        std::copy_n(alignment[static_cast<std::size_t>(blockOfSlot[slot])], 6, blocks.begin() + 6 * slot);
    }
    Detail::ImageList images;
    for (int slot = 0; slot < kSlots; ++slot) {
        images.insert(images.end(), {&dual.at(slot), &weights.at(slot), &fixedPoint.at(slot),
                                     &taylorCoefficients.at(slot), &occlusions.at(slot)});
        if (masked) {
            images.push_back(&masks.at(slot));
        }
        images.insert(images.end(), {&vectors.at(slot), &otherVectors.at(slot)});
    }
    images.insert(images.end(), {&dual.at(n), &dual.at(n + 1), &weights.at(n), &weights.at(n + 1)});
    bool const next = followed && runs > 1;
    for (int phase = runs > 1 && !_edgesMade ? 0 : 1; phase < 2; ++phase) {
        auto launch = masked ? Detail::SolverLaunch(krpJointSpatioTemporalPrimalDualIterationWithMasks_rpp,
                                                    "krpJointSpatioTemporalPrimalDualIterationWithMasks", images,
                                                    _flags)
                             : Detail::SolverLaunch(krpJointSpatioTemporalPrimalDualIteration_rpp,
                                                    "krpJointSpatioTemporalPrimalDualIteration", images, _flags);
        launch.set("neighbourhood", static_cast<std::int32_t>(energy.NLNeighbourhoodSize));
        launch.set("size", static_cast<std::int32_t>(energy.TNeighbourhoodSize));
        launch.set("spacing", static_cast<std::int32_t>(energy.TNeighbourhoodSpacing));
        Detail::SetPrimalStepParams(launch, energy, aligned);
        launch.setData("alignment", blocks.data(), sizeof(blocks));
        launch.set("acceleration", acceleration);
        launch.set("huberThreshold", energy.huberThreshold);
        launch.set("fresh", freshDuals);
        launch.set("phase", static_cast<std::int32_t>(phase));
        launch.set("runs", static_cast<std::int32_t>(runs));
        launch.set("parity", static_cast<std::int32_t>(parity));
        launch.set("next", phase == 1 && next);
        launch.set("updatePrevious", Updated(0, energy));
        launch.set("updateCurrent", Updated(1, energy));
        launch.set("updateNext", Updated(2, energy));
        launch.set("temporalLinks", static_cast<std::int32_t>(links));
        int const positions = parity == 0 ? runs : runs + 1;
        Detail::RunOver(launch, Detail::Box{b.x, b.y, b.x + positions, b.y + 1}, 0, false);
    }
    _edgesMade = next;
    _parity = next ? 1 - parity : parity;
}

} // namespace KRP::NLTDE
