// The occlusion fill of stereo fields: both fields at once over copies of both.

#include "correspondence/krpStereoOcclusionFill.h"

#include "krpSolverLaunch.h"

#include "imageops/krpMergeAndCopy.h"

#include <vector>

namespace KRP::NLTDE {

namespace {

// A vector counts as confirmed when the other field leads back within this many pixels of the level.
constexpr float kConsistencyTolerance = 1.0f;

} // namespace

void StereoOcclusionFill::process(ImageTuple const& vectors, ImageTuple const& scratch) const
{
    Detail::Require(vectors.size() >= 2 && scratch.size() >= 2, "two fields and two scratch images");
    // Both copies at once, then both fills at once (each reads both copies and writes its own field).
    std::vector<Detail::Box> const regions{scratch.at(0).bounds(), scratch.at(1).bounds()};
    Detail::RunStripsOfEach(regions, [&](int i, Detail::Box const& strip) {
        KRP::Common::CopyROI(vectors.at(i), strip, scratch.at(i), strip.x, strip.y);
    });
    auto const fill = [&](int i) {
        auto launch = Detail::SolverLaunch(KRP::Kernels::krpStereoOcclusionFillKernel_rpp,
                                           "krpStereoOcclusionFillKernel",
                                           {&scratch.at(i), &scratch.at(1 - i), &vectors.at(i)}, _flags);
        launch.set("tolerance", kConsistencyTolerance);
        // Field 1 lies on the left view and points into the right one (x = -disparity): the farther surface has
        // the larger x. Field 0 points from the right view into the left one (x = +disparity).
        launch.set("farther", i == 1 ? 1.0f : -1.0f);
        return launch;
    };
    std::vector<Detail::RegionLaunch> const fills{{vectors.at(0).bounds(), [&fill] { return fill(0); }},
                                                  {vectors.at(1).bounds(), [&fill] { return fill(1); }}};
    Detail::RunAtOnce(fills);
}

} // namespace KRP::NLTDE
