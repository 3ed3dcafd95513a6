#pragma once

// A launch of one of the solver's kernels through the image operations' standard launch (kernel made on the
// device of the first image, scalars set by name with their kinds checked), after the solver's kernels are
// registered; and the inner rectangles and border bands that Main and Boundary kernels split an image into.

#include "correspondence/krpNLTDEParameters.h"
#include "krpLaunch.h"
#include "krpNonLocalLinks.h"
#include "krpSolverKernels.h"

#include "imageops/krpSetAndMask.h"

#include "KRP/Parallel/Parallel.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace KRP::NLTDE::Detail {

using KRP::Common::Detail::ImageList;
// Raises Zelkor::Base::Assert with the expectation when a caller's argument is not as it should be.
using KRP::Common::Detail::Require;
using KRP::Common::Detail::KernelLaunch;
using Box = Zelkor::Math::Rect<int>;

inline KernelLaunch SolverLaunch(KRP::Compute::ProgramSource const& program, std::string_view name,
                                 ImageList const& images, KRP::CodeGen::Flags flags)
{
    RegisterSolverKernels();
    return KernelLaunch(program, name, images, flags);
}

// The split of the prior weights and the dual step: the inner rectangle keeps the left edge (links only look
// right) and leaves 3-pixel margins elsewhere; three bands (bottom, top, right) cover the rest exactly once,
// for any size.
struct Split {
    Box main;
    std::vector<Box> bands;
};

inline Split ForwardLinkSplit(Box const& b)
{
    int const top = std::min(b.y + kBorder, b.t), bottom = std::max(b.t - kBorder, top);
    int const right = std::max(b.r - kBorder, b.x);
    return {{b.x, top, right, bottom}, {{b.x, bottom, b.r, b.t}, {b.x, b.y, b.r, top}, {right, top, b.r, bottom}}};
}

// The split of the primal step (links in both directions): 3-pixel margins on every side, four bands.
inline Split BothWaysSplit(Box const& b)
{
    int const top = std::min(b.y + kBorder, b.t), bottom = std::max(b.t - kBorder, top);
    int const left = std::min(b.x + kBorder, b.r), right = std::max(b.r - kBorder, left);
    return {{left, top, right, bottom},
            {{left, bottom, right, b.t}, {left, b.y, right, top}, {right, b.y, b.r, b.t}, {b.x, b.y, left, b.t}}};
}

// Runs a launch over a rectangle only when it is not empty (an empty region means the whole image to the
// framework, which is not what a split means).
inline void RunOver(KernelLaunch& launch, Box const& region, int channels = 0, bool splitRows = true)
{
    Box const r{region.x, region.y, std::max(region.x, region.r), std::max(region.y, region.t)};
    if (!r.isEmpty()) {
        launch.run(r, channels, splitRows);
    }
}

// Runs the launch over no pixels (a region beside the image whose bounds are given), which settles its parameters:
// a run that sets no new value afterwards writes nothing the launch holds, so several threads may then run it over
// parts of the image at once.
inline void Settle(KernelLaunch& launch, Box const& bounds)
{
    launch.run(Box{bounds.x - 1, bounds.y - 1, bounds.x, bounds.y});
}

// The most strips RunInStrips and RunStripsOfEach cut a region into: four a thread, so that strips of unequal work
// (depth edges, the frame's border) or a thread the system takes away for a while leave the others little to wait
// for at the end of the region; two on one thread, where a strip's start-up (the re-assignment's rings of rows) is
// all that more strips would bring.
inline std::int64_t MostStrips()
{
    std::int64_t const threads = std::max(1u, KRP::Parallel::ThreadCount());
    return threads > 1 ? 4 * threads : 2;
}

// Runs launches of a kernel whose every pixel costs much (a search over candidates or offsets) over region, cut
// into strips of whole rows that run in parallel, each strip a launch of its own that make() returns: the
// framework cuts a launch by its samples, so the small levels of the pyramid would be one band on one thread.
// Only for kernels whose pixels do not depend on one another: the strips do not change the result.
template <class MakeLaunch>
void RunInStrips(MakeLaunch const& make, Box const& region)
{
    constexpr std::int64_t kStripPixels = 128;
    std::int64_t const pixels = std::int64_t{std::max(0, region.width())} * std::max(0, region.height());
    int const strips = static_cast<int>(
        std::clamp<std::int64_t>(std::min(pixels / kStripPixels, MostStrips()), 1, std::max(1, region.height())));
    KRP::Parallel::RunTasks(static_cast<std::size_t>(strips), [&](std::size_t s) {
        auto const [top, bottom] = KRP::Parallel::DivideRange(region.y, region.t, static_cast<int>(s), strips);
        KernelLaunch launch = make();
        RunOver(launch, Box{region.x, static_cast<int>(top), region.r, static_cast<int>(bottom)});
    });
}

// Runs task(i, strip) over strips of whole rows of every region i, all in parallel: the strips of one region as
// RunInStrips cuts them, the regions side by side (the fields of a level, which their launches would otherwise take
// one after the other, each of a small level on a thread or a few). Only for work whose pixels do not depend on one
// another or on the other regions' pixels.
template <class Task>
void RunStripsOfEach(std::vector<Box> const& regions, Task const& task)
{
    constexpr std::int64_t kStripPixels = 128;
    std::int64_t const most = MostStrips();
    std::vector<std::pair<int, Box>> strips;
    for (int i = 0; i < static_cast<int>(regions.size()); ++i) {
        Box const& region = regions[static_cast<std::size_t>(i)];
        if (region.isEmpty()) {
            continue;
        }
        std::int64_t const pixels = std::int64_t{region.width()} * region.height();
        int const count = static_cast<int>(
            std::clamp<std::int64_t>(std::min(pixels / kStripPixels, most), 1, region.height()));
        for (int s = 0; s < count; ++s) {
            auto const [top, bottom] = KRP::Parallel::DivideRange(region.y, region.t, s, count);
            strips.emplace_back(i, Box{region.x, static_cast<int>(top), region.r, static_cast<int>(bottom)});
        }
    }
    KRP::Parallel::RunTasks(strips.size(), [&](std::size_t s) { task(strips[s].first, strips[s].second); });
}

// Runs launches of a kernel over every region i at once, each region cut into strips of whole rows as
// RunStripsOfEach cuts them and each strip a launch of its own that make(i) returns: the fields of a level, whose
// strips would otherwise wait for the last strip of the field before. Only for kernels whose pixels do not depend
// on one another and that write nothing another region's launches read.
template <class MakeLaunch>
void RunInStripsOfEach(MakeLaunch const& make, std::vector<Box> const& regions)
{
    RunStripsOfEach(regions, [&](int i, Box const& strip) {
        KernelLaunch launch = make(i);
        RunOver(launch, strip);
    });
}

// A launch's work over a region: make() gives the launch, set up; it runs over the region's strips with the
// given channels (0: all).
struct RegionLaunch {
    Box region;
    std::function<KernelLaunch()> make;
    int channels = 0;
};

// Runs every job's launch at once, each region cut into strips of whole rows as RunStripsOfEach cuts them and
// each strip a launch of its own: the parts of a step (Main and Boundary) and the steps of several fields,
// which would otherwise run one after the other, each of a small level on a thread or a few. Only for launches
// whose pixels do not depend on one another and that write nothing another job reads.
inline void RunAtOnce(std::vector<RegionLaunch> const& jobs)
{
    std::vector<Box> regions;
    for (RegionLaunch const& job : jobs) {
        regions.push_back(job.region);
    }
    RunStripsOfEach(regions, [&](int i, Box const& strip) {
        RegionLaunch const& job = jobs[static_cast<std::size_t>(i)];
        KernelLaunch launch = job.make();
        RunOver(launch, strip, job.channels);
    });
}

// The jobs of a Main launch over the split's inner rectangle and a Boundary launch over each of its bands.
template <class MakeLaunch>
void AddParts(std::vector<RegionLaunch>& jobs, Split const& split, MakeLaunch const& make, int channels = 0)
{
    jobs.push_back({split.main, [make] { return make(0); }, channels});
    for (Box const& band : split.bands) {
        jobs.push_back({band, [make] { return make(1); }, channels});
    }
}

// The NCC data term of a warp linearised at the fixed point: coefficients (four channels) from the warped frame
// and the reference frame, over the coefficients' bounds inset by the half window (the band stays as it is).
inline void LaunchTaylorCoefficients(KRP::Image::Image const& warped, KRP::Image::Image const& reference,
                                     KRP::Image::Image const& coefficients, int halfWindow, KRP::CodeGen::Flags flags)
{
    int const h = std::max(0, halfWindow);
    auto launch = SolverLaunch(KRP::Kernels::krpNCCDataTermTaylorExpansionCoefficients_rpp,
                               "krpNCCDataTermTaylorExpansionCoefficients", {&warped, &reference, &coefficients}, flags);
    launch.set("halfWindow", static_cast<std::int32_t>(h));
    Box const b = coefficients.bounds();
    RunOver(launch, Box{b.x + h, b.y + h, b.r - h, b.t - h});
}

// Clears the pixels of coefficients that LaunchTaylorCoefficients leaves as they are: the band of the half window
// along the coefficients' edges and whatever lies beyond either frame's size (the whole image when no window fits).
inline void ZeroOutsideTaylorWindows(KRP::Image::Image const& coefficients, KRP::Image::Image const& warped,
                                     KRP::Image::Image const& reference, int halfWindow)
{
    int const h = std::max(0, halfWindow);
    Box const b = coefficients.bounds();
    int const w = std::min({b.width(), warped.bounds().width(), reference.bounds().width()});
    int const height = std::min({b.height(), warped.bounds().height(), reference.bounds().height()});
    Box const inner{b.x + h, b.y + h, b.x + w - h, b.y + height - h};
    if (inner.r <= inner.x || inner.t <= inner.y) {
        KRP::Common::Zero(coefficients);
        return;
    }
    for (Box const& band : {Box{b.x, b.y, b.r, inner.y}, Box{b.x, inner.t, b.r, b.t}, Box{b.x, inner.y, inner.x, inner.t},
                            Box{inner.r, inner.y, b.r, inner.t}}) {
        KRP::Common::Zero(coefficients, band);
    }
}

// The scalars every primal step's kernel reads from the energy; the alignment weight is 0 unless the field is
// aligned (the caller then sets the "alignment" block itself).
inline void SetPrimalStepParams(KernelLaunch& launch, NLTDE_Energy const& energy, bool aligned)
{
    launch.set("dataTermGain", energy.dataTermGain);
    launch.set("reweighting", energy.NCCReweightingFactor);
    launch.set("coherenceGain", energy.coherenceGain);
    launch.set("coherenceThreshold", energy.coherenceThreshold);
    launch.set("stepA", energy.primalKernelParameterA);
    launch.set("stepB", energy.primalKernelParameterB);
    launch.set("alignmentWeight", aligned ? energy.alignmentWeight : 0.0f);
}

// Runs a Main launch over the split's inner rectangle (part 0) or a Boundary launch over its bands (part 1).
inline void RunPart(KernelLaunch& launch, Split const& split, int part, int channels = 0)
{
    if (part == 0) {
        RunOver(launch, split.main, channels);
        return;
    }
    for (Box const& band : split.bands) {
        RunOver(launch, band, channels);
    }
}

} // namespace KRP::NLTDE::Detail
