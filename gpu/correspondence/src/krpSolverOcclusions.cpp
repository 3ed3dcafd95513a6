// Occlusion labels of stereo and motion fields.

#include "correspondence/krpSolverOcclusions.h"

#include "krpSolverLaunch.h"

#include "bridge/krpBufferManagedImage.h"
#include "imageops/krpMorphology.h"
#include "imageops/krpSetAndMask.h"

#include "core/zkDeviceMemory.h"

namespace KRP::NLTDE {

using KRP::Image::Image;
using KRP::Utils::BufferManagement::BufferManagedImage;

void StereoOcclusionEstimatorAndHaloLabeler::process(Image const& vectors, Image const& occlusions,
                                                     NLTDE_Energy const& energy, NLTDE_SolverSetUp const& setUp) const
{
    KRP::Common::Zero(occlusions);
    if (!energy.detectOcclusions) {
        return;
    }
    int const halo = energy.useOcclusionHalos ? energy.NCCHalfWindowSize : 0;
    int const inset = std::max(0, setUp.occlusionHaloParameter);
    Detail::Box const b = occlusions.bounds();
    Detail::Box const region{b.x + inset, b.y + inset, b.r - inset, b.t - inset};
    auto const label = [&](Image const& into) {
        auto launch = Detail::SolverLaunch(KRP::Kernels::krpNLTDEDisparityOcclusionKernel_rpp,
                                           "krpNLTDEDisparityOcclusionKernel", {&vectors, &into}, _flags);
        launch.set("threshold", energy.occlusionThreshold);
        launch.set("range", static_cast<std::int32_t>(energy.occlusionLookupRange));
        launch.set("leftView", energy.secondVectorField);
        launch.set("boundariesOnly", _boundariesOnly);
        launch.set("occluded", _detectOccluded);
        launch.set("disoccluded", _detectDisoccluded);
        Detail::RunOver(launch, region);
    };
    if (halo <= 0) {
        label(occlusions);
        return;
    }
    BufferManagedImage labels(_manager, KRP::Image::Info{b, 1, KRP::Pixel::kDataFloat},
                              KRP::Image::LayoutSpec{KRP::Image::kPlanar, 1, 0}, 0,
                              Zelkor::Device::kBufferMemoryDomain);
    KRP::Common::Zero(labels.get());
    label(labels.get());
    KRP::Common::Dilate(labels.get(), occlusions, halo, true, true, true, true);
    // The border inside the inset stays clear.
    Image const& o = occlusions;
    for (Detail::Box const& band : {Detail::Box{b.x, b.y, b.r, region.y}, Detail::Box{b.x, region.t, b.r, b.t},
                                    Detail::Box{b.x, region.y, region.x, region.t},
                                    Detail::Box{region.r, region.y, b.r, region.t}}) {
        if (!band.isEmpty()) {
            KRP::Common::Zero(o, band);
        }
    }
}

Image StereoOcclusionEstimatorAndHaloLabeler::process(Image const& vectors, NLTDE_Energy const& energy,
                                                      NLTDE_SolverSetUp const& setUp) const
{
    Image const occlusions(
        KRP::Image::Info{{0, 0, vectors.bounds().width(), vectors.bounds().height()}, 1, KRP::Pixel::kDataFloat},
        vectors.device(), KRP::Image::LayoutSpec{KRP::Image::kPlanar, 1, 0}, 0, Zelkor::Device::kBufferMemoryDomain);
    process(vectors, occlusions, energy, setUp);
    return occlusions;
}

void StereoOcclusionEstimatorAndHaloLabeler::process(ImageTuple const& vectors, ImageTuple const& occlusions,
                                                     NLTDE_Energy const& energy, NLTDE_SolverSetUp const& setUp) const
{
    for (int i = 0; i < static_cast<int>(vectors.size()); ++i) {
        process(vectors[i], occlusions.at(i), energy, setUp);
    }
}

void MotionOcclusionEstimator::process(ImageTuple const& vectors, ImageTuple const& occlusions,
                                       NLTDE_Energy const& energy, NLTDE_SolverSetUp const& setUp,
                                       Image const& scratch) const
{
    for (int i = 0; i < 2 && i < static_cast<int>(vectors.size()); ++i) {
        Image const& field = vectors[i];
        Image const& other = vectors.at(1 - i);
        Image const& into = occlusions.at(i);
        {
            auto launch = Detail::SolverLaunch(KRP::Kernels::krpNLTDECoherenceFailureKernel_rpp,
                                               "krpNLTDECoherenceFailureKernel", {&field, &other, &scratch}, _flags);
            launch.set("threshold", setUp.coherenceOcclusionThreshold);
            launch.run();
        }
        Image const* failures = &scratch;
        BufferManagedImage dilated(_manager, KRP::Image::Info{scratch.bounds(), 1, KRP::Pixel::kDataFloat},
                                   KRP::Image::LayoutSpec{KRP::Image::kPlanar, 1, 0}, 0,
                                   Zelkor::Device::kBufferMemoryDomain);
        if (setUp.coherenceOcclusionDilate > 0) {
            KRP::Common::Dilate(scratch, dilated.get(), setUp.coherenceOcclusionDilate, true, true, true, true);
            failures = &dilated.get();
        }
        auto launch = Detail::SolverLaunch(KRP::Kernels::krpNLTDEMotionOcclusionKernel_rpp,
                                           "krpNLTDEMotionOcclusionKernel", {&field, failures, &into}, _flags);
        launch.set("threshold", energy.occlusionThreshold);
        launch.run();
    }
}

} // namespace KRP::NLTDE
