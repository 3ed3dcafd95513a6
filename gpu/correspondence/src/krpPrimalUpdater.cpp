// The two-frame primal step: per field, Main then Boundary, then the limit to the level's diagonal.

#include "correspondence/krpPrimalUpdater.h"

#include "krpSolverLaunch.h"

#include "imageops/krpArithmetic.h"

#include <array>
#include <cmath>
#include <cstring>

namespace KRP::NLTDE {

void PrimalUpdater::resetLambdas()
{
    _lambda = 0.0f;
    _previousLambda = 0.0f;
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
        Detail::ImageList images{&dual.at(i), &weights.at(i), &fixedPoint.at(i), &taylorCoefficients.at(i),
                                 &occlusions.at(i)};
        if (masked) {
            images.push_back(&masks.at(i));
        }
        images.push_back(&otherVectors.at(i));
        images.push_back(&vectors[i]);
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
            launch.set("dataTermGain", energy.dataTermGain);
            launch.set("reweighting", energy.NCCReweightingFactor);
            launch.set("coherenceGain", energy.coherenceGain);
            launch.set("coherenceThreshold", energy.coherenceThreshold);
            launch.set("stepA", energy.primalKernelParameterA);
            launch.set("stepB", energy.primalKernelParameterB);
            launch.set("alignmentWeight", aligned ? energy.alignmentWeight : 0.0f);
            if (aligned) {
                launch.setData("alignment", alignment[static_cast<std::size_t>(i)], 6 * sizeof(float));
            }
            if (part == 0) {
                Detail::RunOver(launch, split.main);
            } else {
                for (Detail::Box const& band : split.bands) {
                    Detail::RunOver(launch, band);
                }
            }
        }
    }
    if (vectors.empty()) {
        return;
    }
    float const w = static_cast<float>(vectors.width()), h = static_cast<float>(vectors.height());
    float const d = std::sqrt(w * w + h * h);
    for (int i = 0; i < static_cast<int>(vectors.size()); ++i) {
        KRP::Common::Clamp(vectors[i], vectors[i], -d, d);
    }
}

} // namespace KRP::NLTDE
