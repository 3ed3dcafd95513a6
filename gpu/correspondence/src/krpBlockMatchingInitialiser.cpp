// The coarse start of a solve: two launches per field.

#include "correspondence/krpBlockMatchingInitialiser.h"

#include "krpSolverLaunch.h"

#include "imageops/krpMergeAndCopy.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace KRP::NLTDE {

namespace {

// A match whose NCC score is below this is not trusted.
constexpr float kMinimumScore = 0.5f;
// The left-right check: the other field's match at the arrival must lead back within this many pixels.
constexpr float kConsistencyTolerance = 1.0f;
// Untrusted matches take the median of the trusted ones within this radius (pixels of the level).
constexpr int kFillRadius = 6;
// Re-assignment: the spacing of the candidates, and how much better than its own a candidate must match (none:
// the best window wins; the warps and the median that follow settle ties).
constexpr int kCandidateSpacing = 2;
constexpr float kCandidateMargin = 0.0f;
// The support weights of the re-assignment's windows (see reassign): the colour difference to the window's centre
// (Euclidean on 0..1 RGB) and the distance from it (pixels of the level) that each divide a weight by e.
constexpr float kSupportColour = 0.05f;
constexpr float kSupportDistance = 3.0f;

} // namespace

BlockMatchingInitialiser::Range BlockMatchingInitialiser::searchRange(int width, MotionType motionType)
{
    if (motionType == Stereo) {
        return {std::max(1, (width + 3) / 4), 1};
    }
    int const r = std::max(1, (width + 7) / 8);
    return {r, r};
}

void BlockMatchingInitialiser::process(ImageTuple const& frames, ImageTuple const& matches,
                                       ImageTuple const& vectors, MotionType motionType, int halfWindow) const
{
    Detail::Require(frames.size() >= 2 && matches.size() >= 2 && vectors.size() >= 2,
                    "two frames, two match images and two fields");
    Range const range = searchRange(vectors.width(), motionType);
    // Both fields' searches at once in strips, then both fields' checks at once: a field's search reads only the
    // frames, its check both fields' matches.
    Detail::RunInStripsOfEach(
        [&](int i) {
            auto launch = Detail::SolverLaunch(KRP::Kernels::krpNCCBlockMatchingKernel_rpp,
                                               "krpNCCBlockMatchingKernel",
                                               {&frames.at(i), &frames.at(1 - i), &matches.at(i)}, _flags);
            launch.set("rangeX", static_cast<std::int32_t>(range.x));
            launch.set("rangeY", static_cast<std::int32_t>(range.y));
            launch.set("halfWindow", static_cast<std::int32_t>(std::max(0, halfWindow)));
            return launch;
        },
        {matches.at(0).bounds(), matches.at(1).bounds()});
    auto const check = [&](int i) {
        auto launch = Detail::SolverLaunch(KRP::Kernels::krpBlockMatchingConsistencyKernel_rpp,
                                           "krpBlockMatchingConsistencyKernel",
                                           {&matches.at(i), &matches.at(1 - i), &vectors.at(i)}, _flags);
        launch.set("minimumScore", kMinimumScore);
        launch.set("tolerance", kConsistencyTolerance);
        launch.set("radius", static_cast<std::int32_t>(kFillRadius));
        return launch;
    };
    std::vector<Detail::RegionLaunch> const checks{{vectors.at(0).bounds(), [&check] { return check(0); }},
                                                   {vectors.at(1).bounds(), [&check] { return check(1); }}};
    Detail::RunAtOnce(checks);
}

void BlockMatchingInitialiser::reassign(ImageTuple const& frames, ImageTuple const& vectors, ImageTuple const& scratch,
                                        int halfWindow) const
{
    Detail::Require(frames.size() >= 2 && vectors.size() >= 2 && scratch.size() >= 2,
                    "two frames, two fields and two scratch images");
    // Both fields' copies, then both fields' candidates, each at once in strips: a field's candidates read the
    // frames and its own copy and write only its own field.
    std::vector<Detail::Box> const regions{scratch.at(0).bounds(), scratch.at(1).bounds()};
    Detail::RunStripsOfEach(regions, [&](int i, Detail::Box const& strip) {
        KRP::Common::CopyROI(vectors.at(i), strip, scratch.at(i), strip.x, strip.y);
    });
    Detail::RunInStripsOfEach(
        [&](int i) {
            auto launch = Detail::SolverLaunch(KRP::Kernels::krpNCCCandidateKernel_rpp, "krpNCCCandidateKernel",
                                               {&frames.at(i), &frames.at(1 - i), &scratch.at(i), &vectors.at(i)},
                                               _flags);
            launch.set("spacing", static_cast<std::int32_t>(kCandidateSpacing));
            launch.set("halfWindow", static_cast<std::int32_t>(std::max(0, halfWindow)));
            launch.set("margin", kCandidateMargin);
            launch.set("colourSigma", kSupportColour);
            launch.set("distanceSigma", kSupportDistance);
            return launch;
        },
        {vectors.at(0).bounds(), vectors.at(1).bounds()});
}

} // namespace KRP::NLTDE
