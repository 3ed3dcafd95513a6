#pragma once

// The three-frame correspondence solver: the disparity fields of both views of three consecutive stereo frames
// (t - 1, t, t + 1) in one joint solve, each regularised in space like the two-frame solver's fields and in
// time against the same view's fields at the neighbouring frames. Per warp the left view's three fields are
// updated with the right view's held fixed, then the right view's.
//
// Frames tuple: left t, right t, left t - 1, right t - 1, left t + 1, right t + 1 (masks the same, or a name
// the manager does not hold). Result: six fields, the view-0 fields of slots 0, 1, 2 (t - 1, t, t + 1; on the
// right view's grid, pointing into the left view), then the view-1 fields of slots 0, 1, 2 (on the left
// view's grid, pointing into the right view). Every field gets the masks, guides and occlusion labels of the
// grid it lives on.

#include "correspondence/krpAlignmentConstraints.h"
#include "correspondence/krpBlockMatchingInitialiser.h"
#include "correspondence/krpJNLTBufferHandler.h"
#include "correspondence/krpNLTDEParameters.h"
#include "correspondence/krpPrimalUpdater.h"
#include "correspondence/krpPriorWeights.h"
#include "correspondence/krpSolverOcclusions.h"
#include "correspondence/krpSolverSupportFilters.h"
#include "correspondence/krpSpatioTemporalIteration.h"

#include "picture/krpImageWarper.h"

#include "core/zkProgress.h"

#include <string>
#include <vector>

namespace KRP::NLTDE {

class JNLTSolver {
public:
    JNLTSolver(KRP::Utils::BufferManagement::BufferManager& manager, KRP::CodeGen::Flags flags);
    JNLTSolver(JNLTSolver const&) = delete;
    JNLTSolver& operator=(JNLTSolver const&) = delete;

    void allocateMemory(Zelkor::Math::Rect<int> const& rect, std::vector<NLTDE_Energy> const& energies,
                        bool withMasks);
    void performConversionToSRGBbeforeImageWarping(bool convert);
    bool convertsToSRGBbeforeImageWarping() const { return _convertToSRGB; }

    ImageTuple computeVectors(std::string const& framesName, std::string const& masksName,
                              std::vector<NLTDE_SolverSetUp> const& setUps, AlignmentConstraints const& constraints,
                              Zelkor::Math::Rect<int> const& rect, Zelkor::Base::Progress* progress);
    ImageTuple computeVectors(std::string const& framesName, std::string const& masksName,
                              std::vector<NLTDE_SolverSetUp> const& setUps, Zelkor::Math::Rect<int> const& rect,
                              Zelkor::Base::Progress* progress);

    void deallocateMemory();
    void reset();

    JNLTBufferHandler const& bufferHandler() const { return _buffers; }

    // The progress reported after each level, by level index (0 the finest).
    static constexpr float kLevelProgress[5] = {1.0f, 0.65f, 0.3f, 0.1f, 0.05f};

private:
    void upsampleVectors(ImageTuple& fields, bool scale);
    void upsampleVectors(ImageTuple& fields, ImageTuple const& view0Frames, ImageTuple const& view1Frames,
                         NLTDE_SolverSetUp const& setUp, bool scale);
    void primalDual(ImageTuple const& view0Frames, ImageTuple const& view1Frames, ImageTuple const& fields,
                    ImageTuple const& masks, NLTDE_Energy energy, NLTDE_SolverSetUp const& setUp,
                    ImageTuple const& view0FramesAtLevel, ImageTuple const& view1FramesAtLevel);
    void innerLoop(ImageTuple const& ownFields, ImageTuple const& otherFields, ImageTuple const& ownFrames,
                   ImageTuple const& otherFrames, ImageTuple const& masks, ImageTuple const& guides,
                   NLTDE_Energy const& energy, NLTDE_SolverSetUp const& setUp);
    void postProcess(ImageTuple const& view0Frames, ImageTuple const& view1Frames, ImageTuple const& fields,
                     ImageTuple const& masks, NLTDE_Energy energy, NLTDE_SolverSetUp setUp);
    void computeTaylorExpansionCoefficients(ImageTuple const& warped, ImageTuple const& otherFrames,
                                            ImageTuple const& coefficients, NLTDE_Energy const& energy);

    std::vector<NLTDE_Energy> _energies;
    KRP::PictureBuilder::ImageWarper _lumaWarper; // one channel, no sRGB round trip (it never converts luma)
    bool _convertToSRGB = true;
    StereoOcclusionEstimatorAndHaloLabeler _occlusions;
    MedianFilter3x3 _median;
    MotionUpScaler _upScaler;
    VectorUpdateClamper _clamper;
    BlockMatchingInitialiser _initialiser;
    SpatialPriorWeightsCalculator _spatialWeights;
    TemporalPriorWeightsCalculator _temporalWeights;
    SpatioTemporalIteration _iteration;
    PrimalUpdater _primal; // the acceleration sequence of the iterations
    AlignmentConstraints _constraints;
    JNLTBufferHandler _buffers;
    KRP::CodeGen::Flags _flags;
};

} // namespace KRP::NLTDE
