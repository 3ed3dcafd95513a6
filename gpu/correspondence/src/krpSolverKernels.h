#pragma once

// The precompiled kernels of the correspondence solver: their program sources, the registration with the
// framework, and the parameter names the host code and the kernels share. What each kernel computes is told
// beside its band function; docs/solver-design.md (in this folder) holds the mathematics.
//
// Conventions of every kernel here: images are addressed relative to their own corner, so a level window
// (0, 0, w, h) and a frame with moved bounds of the same size line up pixel for pixel; the level size is the
// size of the image named as the level's in each kernel. Non-finite input never produces a non-finite output:
// a NaN or infinite sample counts as no data (weights 0, coefficients 0, update limited back to the fixed
// point).

#include "KRP/Compute/ProgramSource.h"

namespace KRP::Kernels {

using KRP::Compute::ProgramSource;

// Support filters (krpFieldKernels.cpp).
extern ProgramSource const krpNLTDEMedian3x3Kernel_rpp;
extern ProgramSource const krpNLTDEMaskedMedian3x3Kernel_rpp;
extern ProgramSource const krpLimitVectorUpdate_rpp;
extern ProgramSource const krpResamplerKernel_rpp;
extern ProgramSource const krpUnbiasedDownscaleKernel_rpp;
extern ProgramSource const krpJointBilateralUpsampleKernel_rpp;
extern ProgramSource const krpJointBilateralUpsampleWithMaskKernel_rpp;
extern ProgramSource const krpMonoIntoAlphaKernel_rpp;
extern ProgramSource const krpResize2DBilinearKernel_rpp;
extern ProgramSource const krpBoundingBoxReductionKernel_rpp;

// Prior, dual and primal steps and the data term (krpPrimalDualKernels.cpp).
extern ProgramSource const krpNLPriorWeightsMain_rpp;
extern ProgramSource const krpNLPriorWeightsBoundary_rpp;
extern ProgramSource const krpNLPriorWeightsWithMaskMain_rpp;
extern ProgramSource const krpNLPriorWeightsWithMaskBoundary_rpp;
extern ProgramSource const krpNLFlattenedPriorWeightsMain_rpp;
extern ProgramSource const krpNLFlattenedPriorWeightsBoundary_rpp;
extern ProgramSource const krpNLFlattenedPriorWeightsWithMaskMain_rpp;
extern ProgramSource const krpNLFlattenedPriorWeightsWithMaskBoundary_rpp;
extern ProgramSource const krpNLFlattenPriorWeightsMain_rpp;
extern ProgramSource const krpNLFlattenPriorWeightsBoundary_rpp;
extern ProgramSource const krpPreconditionedNLDualUpdaterMain_rpp;
extern ProgramSource const krpPreconditionedNLDualUpdaterBoundary_rpp;
extern ProgramSource const krpPreconditionedJNLPrimalUpdaterMain_rpp;
extern ProgramSource const krpPreconditionedJNLPrimalUpdaterBoundary_rpp;
extern ProgramSource const krpPreconditionedJNLPrimalUpdaterWithMasksMain_rpp;
extern ProgramSource const krpPreconditionedJNLPrimalUpdaterWithMasksBoundary_rpp;
extern ProgramSource const krpPreconditionedJNLPrimalDualIteration_rpp;
extern ProgramSource const krpPreconditionedJNLPrimalDualIterationWithMasks_rpp;
extern ProgramSource const krpNCCDataTermTaylorExpansionCoefficients_rpp;

// The coarse start of a solve (krpBlockMatchingKernels.cpp).
extern ProgramSource const krpNCCBlockMatchingKernel_rpp;
extern ProgramSource const krpBlockMatchingConsistencyKernel_rpp;
extern ProgramSource const krpNCCCandidateKernel_rpp;
extern ProgramSource const krpStereoOcclusionFillKernel_rpp;

// The three-frame solver's temporal prior and primal steps (krpTemporalKernels.cpp).
extern ProgramSource const krpTPriorWeightsMain_rpp;
extern ProgramSource const krpTPriorWeightsWithMaskMain_rpp;
extern ProgramSource const krpPreconditionedTDualUpdaterMain_rpp;
extern ProgramSource const krpJointSpatioTemporalPrimalUpdateKernelCentralFrame_rpp;
extern ProgramSource const krpJointSpatioTemporalPrimalUpdateWithMasksKernelCentralFrame_rpp;
extern ProgramSource const krpJointSpatioTemporalPrimalUpdateKernelSideFrames_rpp;
extern ProgramSource const krpJointSpatioTemporalPrimalUpdateWithMasksKernelSideFrames_rpp;
extern ProgramSource const krpJointSpatioTemporalPrimalDualIteration_rpp;
extern ProgramSource const krpJointSpatioTemporalPrimalDualIterationWithMasks_rpp;

} // namespace KRP::Kernels

namespace KRP::NLTDE::Detail {

// The dual step balance: sigma = kDualStep / (2 w) for a link of weight w (see the design note).
inline constexpr float kDualStep = 3.0f;

// Registers every solver kernel with the framework (once; later calls do nothing). Every operator calls it
// before its first launch, so a plug-in that uses the solver ships its kernels.
void RegisterSolverKernels();

void RegisterFieldKernels();
void RegisterPrimalDualKernels();
void RegisterTemporalKernels();
void RegisterBlockMatchingKernels();

} // namespace KRP::NLTDE::Detail
