// Occlusion labels of stereo and motion fields through the picture builder's occlusion estimator.

#include "correspondence/krpSolverOcclusions.h"

#include "picture/krpOcclusionEstimator.h"

#include "imageops/krpSetAndMask.h"

#include "core/zkDeviceMemory.h"

#include "KRP/Parallel/Parallel.h"

#include <algorithm>
#include <cstddef>

namespace KRP::NLTDE {

using KRP::Image::Image;
using KRP::PictureBuilder::OcclusionEstimator;

// Fills a label image the caller owns from one field alone, using the disparity gradient and no
// second field. The thresholds and halo switch come from energy, the halo parameter from setUp,
// and the choice of which labels to look for from the object's own members.
void StereoOcclusionEstimatorAndHaloLabeler::process(Image const& vectors, Image const& occlusions,
                                                     NLTDE_Energy const& energy, NLTDE_SolverSetUp const& setUp) const
{
    // With detection off the labels are still written, as zeros, so a reader of the image does not
    // pick up labels left from an earlier call.
    if (!energy.detectOcclusions) {
        KRP::Common::Zero(occlusions);
        return;
    }
    // The halo follows the half window of the NCC match: a half window of 3 gives a halo of 3, and
    // 0 when halos are switched off.
    int const halo = energy.useOcclusionHalos ? energy.NCCHalfWindowSize : 0;
    OcclusionEstimator(_manager, _flags)
        .processWithDisparityGradientHalo(vectors, occlusions, energy.occlusionThreshold, energy.occlusionLookupRange,
                                          halo, setUp.occlusionHaloParameter, energy.secondVectorField,
                                          _boundariesOnly, _detectOccluded, _detectDisoccluded);
}

// Returns the labels in a new one-channel float image on the device of the vectors. Its bounds
// start at the origin whatever those of the vectors are: vectors over (10, 20, 110, 70) give
// labels over (0, 0, 100, 50), so the two must not be matched by absolute coordinates.
Image StereoOcclusionEstimatorAndHaloLabeler::process(Image const& vectors, NLTDE_Energy const& energy,
                                                      NLTDE_SolverSetUp const& setUp) const
{
    Image const occlusions(
        KRP::Image::Info{{0, 0, vectors.bounds().width(), vectors.bounds().height()}, 1, KRP::Pixel::kDataFloat},
        vectors.device(), KRP::Image::LayoutSpec{KRP::Image::kPlanar, 1, 0}, 0, Zelkor::Device::kBufferMemoryDomain);
    process(vectors, occlusions, energy, setUp);
    return occlusions;
}

// Labels each field independently and in turn, so no field's result depends on another. occlusions
// needs an entry for every entry of vectors.
void StereoOcclusionEstimatorAndHaloLabeler::process(ImageTuple const& vectors, ImageTuple const& occlusions,
                                                     NLTDE_Energy const& energy, NLTDE_SolverSetUp const& setUp) const
{
    for (int i = 0; i < static_cast<int>(vectors.size()); ++i) {
        process(vectors[i], occlusions.at(i), energy, setUp);
    }
}

// Adds a coherence test against otherVectors to the gradient test. Unlike process, it does not
// read energy.detectOcclusions or the halo settings, so the caller decides whether labels are
// wanted before calling.
void StereoOcclusionEstimatorAndHaloLabeler::processCombined(Image const& vectors, Image const& otherVectors,
                                                             Image const& occlusions, NLTDE_Energy const& energy,
                                                             NLTDE_SolverSetUp const& setUp) const
{
    OcclusionEstimator(_manager, _flags)
        .processWithDisparityGradientAndCoherence(vectors, otherVectors, occlusions, energy.occlusionThreshold,
                                                  setUp.coherenceOcclusionThreshold, setUp.coherenceOcclusionDilate,
                                                  energy.secondVectorField, _boundariesOnly, _detectOccluded,
                                                  _detectDisoccluded, 0.0f);
}

// Takes the same settings as processCombined plus a validity image, which comes before occlusions.
// All four images share one type, so the compiler will not catch a swapped order.
void StereoOcclusionEstimatorAndHaloLabeler::processCombinedWithMask(Image const& vectors, Image const& otherVectors,
                                                                     Image const& validity, Image const& occlusions,
                                                                     NLTDE_Energy const& energy,
                                                                     NLTDE_SolverSetUp const& setUp) const
{
    OcclusionEstimator(_manager, _flags)
        .processWithDisparityGradientAndCoherenceWithMask(
            vectors, otherVectors, validity, occlusions, energy.occlusionThreshold, setUp.coherenceOcclusionThreshold,
            setUp.coherenceOcclusionDilate, energy.secondVectorField, _boundariesOnly, _detectOccluded,
            _detectDisoccluded);
}

// Uses coherence alone: the threshold is the caller's, and neither the energy nor the members that
// select boundaries, occluded or disoccluded pixels have any effect here.
void StereoOcclusionEstimatorAndHaloLabeler::processWithCoherence(Image const& vectors, Image const& otherVectors,
                                                                  Image const& occlusions, float threshold) const
{
    OcclusionEstimator(_manager, _flags).processWithCoherence(vectors, otherVectors, occlusions, threshold);
}

// Works on a pair of fields, each checked against the other, so entry 1 must exist even to label
// field 0. Entries past the second are not labelled. Each field needs its own scratch entry,
// because the two tasks may write at the same time.
void MotionOcclusionEstimator::process(ImageTuple const& vectors, ImageTuple const& occlusions,
                                       NLTDE_Energy const& energy, NLTDE_SolverSetUp const& setUp,
                                       ImageTuple const& scratch) const
{
    // One estimator serves both tasks, so the method called on it must stay free of shared mutable
    // state.
    OcclusionEstimator const estimator(_manager, _flags);
    // Each field reads both and writes only its own labels and scratch: both at once.
    std::size_t const fields = std::min<std::size_t>(2, vectors.size());
    KRP::Parallel::RunTasks(fields, [&](std::size_t field) {
        int const i = static_cast<int>(field);
        // The partner index 1 - i gives field 1 for field 0 and field 0 for field 1.
        estimator.processWithMotionGradientAndCoherence(vectors[i], vectors.at(1 - i), occlusions.at(i),
                                                        energy.occlusionThreshold, setUp.coherenceOcclusionThreshold,
                                                        setUp.coherenceOcclusionDilate, false, scratch.at(i));
    });
}

} // namespace KRP::NLTDE
