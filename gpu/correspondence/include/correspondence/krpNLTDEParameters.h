#pragma once

// The parameter records of the correspondence estimator, one pair per pyramid level: the energy that is
// minimised (NLTDE_Energy) and the numerical set-up of its solve (NLTDE_SolverSetUp), with the per-level and
// scalar default tables that NLTDE_DefaultsSetter fills them from.
//
// Level mapping: the lists hold five entries; a pyramid of P levels (level 0 the finest) gives level l the
// entries l + 5 - P, so entry 4 always belongs to the coarsest level.

#include <array>
#include <utility>
#include <vector>

namespace KRP::NLTDE {

// What the two-frame solver estimates.
enum MotionType : int {
    Motion = 0, // vectors between two frames of one view, forward and backward
    Stereo = 1, // disparity between the two views of one frame
};

struct NLTDE_Energy {
    NLTDE_Energy();

    float huberThreshold;
    int NLNeighbourhoodSize;
    float NLBeta;
    bool usingTotalVariation;
    float NLAlpha;
    float dataTermGain;
    float coherenceGain;
    float coherenceThreshold;
    float alignmentWeight;
    float primalKernelParameterA;
    float primalKernelParameterB;
    int NCCHalfWindowSize;
    float occlusionThreshold;
    int numberOfTemporalPairs;
    int numberOfFrames;
    std::array<bool, 3> updateFrame;
    std::vector<std::pair<int, int>> temporalPairs;
    float TGamma;
    int TNeighbourhoodSize;
    int TNeighbourhoodSpacing;
    float temporalConsistency;
    bool spareSwitch;
    bool secondVectorField;
    bool detectOcclusions;
    bool useOcclusionHalos;
    float NCCReweightingFactor;
    bool useGradientForOcclusions;
    int occlusionLookupRange;
    bool blockOccludedDataAtLastWarp;
    float priorFlatteningThreshold;
};

struct NLTDE_SolverSetUp {
    NLTDE_SolverSetUp();

    int numberOfWarps;
    int numberOfPrimalDualIterations;
    int numberOfPrimalDualIterationsAtLastLevel;
    int numberOfPrimalDualIterationsForFlattening;
    float maximumUpdateMagnitude;
    int occlusionHaloParameter;
    int spareCount;
    float pyramidBlur;
    float coherenceOcclusionThreshold;
    int coherenceOcclusionDilate;
    int upsamplerRadius;
    float upsamplerSigmaColour;
    float upsamplerSigmaSpatial;
    bool twoPassesPerLevel;
    // The two-frame solver re-assigns the fields at depth edges before every warp of a level after its first.
    bool reassignBeforeLaterWarps;
    // The two-frame solver stops a warp's iterations early once the fields' components change by less than this
    // (pixels of the level, mean over both fields) per iteration, measured over each block of
    // kConvergenceCheckInterval iterations; 0 runs every iteration.
    float convergenceTolerance;
    static constexpr int kConvergenceCheckInterval = 5;
};

class NLTDE_DefaultsSetter {
public:
    // Replaces whatever both lists hold by exactly five default entries each, entry 0 first.
    static void process(std::vector<NLTDE_Energy>& energies, std::vector<NLTDE_SolverSetUp>& setUps);

    static constexpr int _numberOfLevels = 5;

    // Per-level tables, entry 0 (the finest level of a full pyramid) first.
    static constexpr std::array<int, 5> _NLNeighbourhoodSize{10, 10, 4, 4, 4};
    static constexpr std::array<float, 5> _NLBeta{4.0f, 4.0f, 4.0f, 3.0f, 3.0f};
    static constexpr std::array<float, 5> _NLAlpha{0.1f, 0.1f, 0.1f, 0.1f, 0.1f};
    static constexpr std::array<float, 5> _dataTermGain{1.5f, 1.5f, 1.0f, 1.0f, 1.0f};
    static constexpr std::array<float, 5> _coherenceGain{0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    static constexpr std::array<float, 5> _coherenceThreshold{0.1f, 0.1f, 0.1f, 0.1f, 0.1f};
    static constexpr std::array<int, 5> _NCCHalfWindowSize{3, 3, 3, 3, 3};
    static constexpr std::array<float, 5> _occlusionThreshold{1.0f, 0.5f, 0.25f, 0.25f, 0.25f};
    static constexpr std::array<float, 5> _TGamma{0.1f, 0.1f, 0.1f, 0.1f, 0.1f};
    static constexpr std::array<int, 5> _TNeighbourhoodSize{2, 2, 2, 2, 2};
    static constexpr std::array<int, 5> _TNeighbourhoodSpacing{8, 4, 2, 1, 1};
    static constexpr std::array<float, 5> _temporalConsistency{0.5f, 0.5f, 0.5f, 0.5f, 0.5f};
    static constexpr std::array<float, 5> _priorFlatteningThreshold{0.25f, 0.25f, -1.0f, -1.0f, -1.0f};
    static constexpr std::array<int, 5> _numberOfWarps{2, 3, 3, 3, 3};
    static constexpr std::array<bool, 5> _deactivateTemporalNeighboursUpdates{false, false, false, false, false};

    // Scalar tables.
    static constexpr int _numberOfPrimalDualIterations = 30;
    static constexpr int _numberOfPrimalDualIterationsAtLastLevel = 10;
    static constexpr int _numberOfPrimalDualIterationsForFlattening = 10;
    static constexpr float _maximumUpdateMagnitude = 2.0f;
    static constexpr float _pyramidBlur = 1.5f;
    static constexpr float _huberThreshold = 0.1f;
    static constexpr bool _usingTotalVariation = false;
    static constexpr bool _detectOcclusions = true;
    static constexpr bool _useOcclusionHalos = false;
    static constexpr float _NCCReweightingFactor = 0.1f;
    static constexpr bool _useGradientForOcclusions = true;
    static constexpr int _occlusionLookupRange = 3;
    static constexpr bool _blockOccludedDataAtLastWarp = true;
    static constexpr float _coherenceOcclusionThreshold = 1.0f;
    static constexpr int _coherenceOcclusionDilate = 2;
    static constexpr int _upsamplerRadius = 2;
    static constexpr float _upsamplerSigmaColour = 0.1f;
    static constexpr float _upsamplerSigmaSpatial = 1.5f;
};

// The entry of a list of nEntries that serves pyramid level `level` of nLevels (level 0 the finest).
inline int EntryForLevel(int level, int nEntries, int nLevels)
{
    return level + nEntries - nLevels;
}

} // namespace KRP::NLTDE
