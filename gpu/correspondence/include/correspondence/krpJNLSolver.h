#pragma once

// The two-frame correspondence solver: two dense vector fields between frame 0 and frame 1 (field i on the
// grid of frame 1 - i, pointing into frame i), coarse to fine over the fixed-width pyramid, several warps
// per level, each linearising the NCC data term and running preconditioned primal-dual iterations of the
// non-local prior, coherence, occlusion labels, masks and alignment constraints. Stereo mode gives disparity
// between two views, motion mode vectors between two frames of one view.
//
// Calling order: constructor; allocateMemory; performConversionToSRGBbeforeImageWarping; computeVectors (copy
// or upsample its result at once); deallocateMemory.

#include "correspondence/krpAlignmentConstraints.h"
#include "correspondence/krpBlockMatchingInitialiser.h"
#include "correspondence/krpJNLBufferHandler.h"
#include "correspondence/krpNLTDEParameters.h"
#include "correspondence/krpPrimalUpdater.h"
#include "correspondence/krpPriorWeights.h"
#include "correspondence/krpSolverOcclusions.h"
#include "correspondence/krpSolverSupportFilters.h"

#include "picture/krpImageWarper.h"

#include "core/zkProgress.h"

#include <string>
#include <vector>

namespace KRP::NLTDE {

class JNLSolver {
public:
    JNLSolver(KRP::Utils::BufferManagement::BufferManager& manager, MotionType const& motionType,
              KRP::CodeGen::Flags flags);
    ~JNLSolver();
    JNLSolver(JNLSolver const&) = delete;
    JNLSolver& operator=(JNLSolver const&) = delete;

    void performConversionToSRGBbeforeImageWarping(bool convert);
    bool convertsToSRGBbeforeImageWarping() const;

    // Keeps a copy of the energies and allocates the buffers for the region's pyramid.
    void allocateMemory(Zelkor::Math::Rect<int> const& region, std::vector<NLTDE_Energy> const& energies,
                        bool withMasks);

    // Solves on the frames (two four-channel images) and masks (two one-channel images, or a name the manager
    // does not hold) named in the manager, restricted to region, whose width is at most 1024 pixels. Returns
    // field 0 and field 1 at level 0: views of the "primal" buffer, valid until the buffers are cleared.
    ImageTuple computeVectors(std::string const& framesName, std::string const& masksName,
                              std::vector<NLTDE_SolverSetUp> const& setUps, AlignmentConstraints const& constraints,
                              Zelkor::Math::Rect<int> const& region, Zelkor::Base::Progress* progress);
    ImageTuple computeVectors(std::string const& framesName, std::string const& masksName,
                              std::vector<NLTDE_SolverSetUp> const& setUps, Zelkor::Math::Rect<int> const& region,
                              Zelkor::Base::Progress* progress);

    void deallocateMemory();
    void reset();

    JNLBufferHandler const& bufferHandler() const { return _buffers; }

    // The progress reported after each level, by level index (0 the finest).
    static constexpr float kLevelProgress[5] = {1.0f, 0.65f, 0.3f, 0.1f, 0.05f};

private:
    // The warps of a level. levelWeightsMade: the plain prior weights of this level (frames, masks and energy) are
    // already in the buffers, made by an earlier call at the level.
    void primalDual(ImageTuple const& frames, ImageTuple& vectors, ImageTuple const& masks, NLTDE_Energy const& energy,
                    NLTDE_SolverSetUp const& setUp, ImageTuple const& levelFrames, bool levelWeightsMade);
    void innerLoop(ImageTuple& vectors, ImageTuple const& weights, ImageTuple const& occlusions, ImageTuple const& masks,
                   ImageTuple const& frames, NLTDE_Energy const& energy, NLTDE_SolverSetUp const& setUp);
    void postProcess(ImageTuple const& frames, ImageTuple& vectors, ImageTuple const& masks, NLTDE_Energy energy,
                     NLTDE_SolverSetUp setUp);
    void computeTaylorExpansionCoefficients(ImageTuple const& warped, ImageTuple const& frames,
                                            ImageTuple const& coefficients, NLTDE_Energy const& energy);
    void upsampleVectors(ImageTuple& vectors, bool scale);
    void upsampleVectors(ImageTuple& vectors, ImageTuple const& guides, NLTDE_SolverSetUp const& setUp, bool scale);

    std::vector<NLTDE_Energy> _energies;
    // Warps the frames' luma, all the data term reads of them; the sRGB round trip never touches it.
    KRP::PictureBuilder::ImageWarper _lumaWarper;
    bool _convertToSRGB = true;
    StereoOcclusionEstimatorAndHaloLabeler _stereoOcclusions;
    MotionOcclusionEstimator _motionOcclusions;
    MedianFilter3x3 _median;
    MotionUpScaler _upScaler;
    VectorUpdateClamper _clamper;
    BlockMatchingInitialiser _initialiser;
    SpatialPriorWeightsCalculator _weights;
    PrimalUpdater _primal;
    AlignmentConstraints _constraints;
    JNLBufferHandler _buffers;
    MotionType _motionType;
    KRP::CodeGen::Flags _flags;
};

} // namespace KRP::NLTDE
