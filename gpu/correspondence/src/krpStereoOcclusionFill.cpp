// The occlusion fill of stereo fields: one launch per field over copies of both.

#include "correspondence/krpStereoOcclusionFill.h"

#include "krpSolverLaunch.h"

#include "imageops/krpMergeAndCopy.h"

namespace KRP::NLTDE {

namespace {

// A vector counts as confirmed when the other field leads back within this many pixels of the level.
constexpr float kConsistencyTolerance = 1.0f;

} // namespace

void StereoOcclusionFill::process(ImageTuple const& vectors, ImageTuple const& scratch) const
{
    Detail::Require(vectors.size() >= 2 && scratch.size() >= 2, "two fields and two scratch images");
    for (int i = 0; i < 2; ++i) {
        KRP::Common::Copy(vectors.at(i), scratch.at(i));
    }
    for (int i = 0; i < 2; ++i) {
        auto launch = Detail::SolverLaunch(KRP::Kernels::krpStereoOcclusionFillKernel_rpp,
                                           "krpStereoOcclusionFillKernel",
                                           {&scratch.at(i), &scratch.at(1 - i), &vectors.at(i)}, _flags);
        launch.set("tolerance", kConsistencyTolerance);
        // Field 1 lies on the left view and points into the right one (x = -disparity): the farther surface has
        // the larger x. Field 0 points from the right view into the left one (x = +disparity).
        launch.set("farther", i == 1 ? 1.0f : -1.0f);
        Detail::RunOver(launch, vectors.at(i).bounds());
    }
}

} // namespace KRP::NLTDE
