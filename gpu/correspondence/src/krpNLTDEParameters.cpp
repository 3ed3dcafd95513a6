// The record constructors and the default setter.

#include "correspondence/krpNLTDEParameters.h"

namespace KRP::NLTDE {

// The temporal fields get the values of the per-level tables' finest entry, so that a record that never
// passes through the default setter still describes a usable temporal prior.
NLTDE_Energy::NLTDE_Energy()
    : huberThreshold(0.1f), NLNeighbourhoodSize(10), NLBeta(4.0f), usingTotalVariation(false), NLAlpha(0.1f),
      dataTermGain(1.0f), coherenceGain(0.0f), coherenceThreshold(0.1f), alignmentWeight(1.0f),
      primalKernelParameterA(1.0f), primalKernelParameterB(3.0f), NCCHalfWindowSize(3), occlusionThreshold(0.25f),
      numberOfTemporalPairs(2), numberOfFrames(3), updateFrame{true, true, true}, temporalPairs{{0, 1}, {2, 1}},
      TGamma(NLTDE_DefaultsSetter::_TGamma[0]), TNeighbourhoodSize(NLTDE_DefaultsSetter::_TNeighbourhoodSize[0]),
      TNeighbourhoodSpacing(NLTDE_DefaultsSetter::_TNeighbourhoodSpacing[0]), temporalConsistency(1.0f),
      spareSwitch(true), secondVectorField(true), detectOcclusions(true), useOcclusionHalos(true),
      NCCReweightingFactor(0.3f), useGradientForOcclusions(true), occlusionLookupRange(3),
      blockOccludedDataAtLastWarp(false), priorFlatteningThreshold(0.05f)
{
}

// A record made on its own uses these values. The default setter overwrites many of them, but
// leaves occlusionHaloParameter, spareCount, twoPassesPerLevel, reassignBeforeLaterWarps and
// convergenceTolerance as set here, so a change to those five reaches the default records too.
NLTDE_SolverSetUp::NLTDE_SolverSetUp()
    : numberOfWarps(3), numberOfPrimalDualIterations(30), numberOfPrimalDualIterationsAtLastLevel(10),
      numberOfPrimalDualIterationsForFlattening(10), maximumUpdateMagnitude(2.0f), occlusionHaloParameter(1),
      spareCount(1), pyramidBlur(1.5f), coherenceOcclusionThreshold(1.0f), coherenceOcclusionDilate(2),
      upsamplerRadius(2), upsamplerSigmaColour(0.1f), upsamplerSigmaSpatial(1.5f), twoPassesPerLevel(false),
      reassignBeforeLaterWarps(true), convergenceTolerance(0.0f)
{
}

// Fills both vectors in step, one entry per level with the finest at index 0, so energies[i] and
// setUps[i] describe the same level.
void NLTDE_DefaultsSetter::process(std::vector<NLTDE_Energy>& energies, std::vector<NLTDE_SolverSetUp>& setUps)
{
    using D = NLTDE_DefaultsSetter;
    // Earlier contents are dropped, so a repeated call gives the same records instead of appending
    // a second set.
    energies.clear();
    setUps.clear();
    energies.reserve(_numberOfLevels);
    setUps.reserve(_numberOfLevels);
    for (int i = 0; i < _numberOfLevels; ++i) {
        // Starting from a constructed record matters: fields not assigned below, such as
        // alignmentWeight and the two primal kernel parameters, keep their constructor values.
        NLTDE_Energy e;
        e.temporalPairs = {{0, 1}, {2, 1}};
        // A frame is updated only if its index is below numberOfFrames; with the constructor's 3
        // frames, indices 0, 1 and 2 all become true.
        for (int f = 0; f < static_cast<int>(e.updateFrame.size()); ++f) {
            e.updateFrame[static_cast<std::size_t>(f)] = f < e.numberOfFrames;
        }
        NLTDE_SolverSetUp s;
        auto const at = static_cast<std::size_t>(i);

        // From here to numberOfWarps the values differ by level, so each of these tables needs at
        // least _numberOfLevels entries.
        e.NLNeighbourhoodSize = D::_NLNeighbourhoodSize[at];
        e.NLBeta = D::_NLBeta[at];
        e.NLAlpha = D::_NLAlpha[at];
        e.dataTermGain = D::_dataTermGain[at];
        e.coherenceGain = D::_coherenceGain[at];
        e.coherenceThreshold = D::_coherenceThreshold[at];
        e.NCCHalfWindowSize = D::_NCCHalfWindowSize[at];
        e.occlusionThreshold = D::_occlusionThreshold[at];
        e.TGamma = D::_TGamma[at];
        e.TNeighbourhoodSize = D::_TNeighbourhoodSize[at];
        e.TNeighbourhoodSpacing = D::_TNeighbourhoodSpacing[at];
        e.temporalConsistency = D::_temporalConsistency[at];
        e.priorFlatteningThreshold = D::_priorFlatteningThreshold[at];
        s.numberOfWarps = D::_numberOfWarps[at];

        // The remaining settings are single values shared by all levels.
        e.huberThreshold = D::_huberThreshold;
        e.usingTotalVariation = D::_usingTotalVariation;
        e.detectOcclusions = D::_detectOcclusions;
        e.useOcclusionHalos = D::_useOcclusionHalos;
        e.NCCReweightingFactor = D::_NCCReweightingFactor;
        e.useGradientForOcclusions = D::_useGradientForOcclusions;
        e.occlusionLookupRange = D::_occlusionLookupRange;
        e.blockOccludedDataAtLastWarp = D::_blockOccludedDataAtLastWarp;
        s.numberOfPrimalDualIterations = D::_numberOfPrimalDualIterations;
        s.numberOfPrimalDualIterationsAtLastLevel = D::_numberOfPrimalDualIterationsAtLastLevel;
        s.numberOfPrimalDualIterationsForFlattening = D::_numberOfPrimalDualIterationsForFlattening;
        s.maximumUpdateMagnitude = D::_maximumUpdateMagnitude;
        s.pyramidBlur = D::_pyramidBlur;
        s.coherenceOcclusionThreshold = D::_coherenceOcclusionThreshold;
        s.coherenceOcclusionDilate = D::_coherenceOcclusionDilate;
        s.upsamplerRadius = D::_upsamplerRadius;
        s.upsamplerSigmaColour = D::_upsamplerSigmaColour;
        s.upsamplerSigmaSpatial = D::_upsamplerSigmaSpatial;

        // This must follow the loop that fills updateFrame, which would otherwise turn the flags
        // back on. Frames 0 and 2 are held fixed and frame 1, the one both temporal pairs {0, 1}
        // and {2, 1} share, is still updated.
        if (D::_deactivateTemporalNeighboursUpdates[at]) {
            e.updateFrame[0] = false;
            e.updateFrame[2] = false;
        }
        // The record is local to this pass and not read again, so its contents can be moved out.
        energies.push_back(std::move(e));
        setUps.push_back(s);
    }
}

} // namespace KRP::NLTDE
