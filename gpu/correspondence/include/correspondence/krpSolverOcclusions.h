#pragma once

// The occlusion labels of the solver's fields, translated from its parameter records: stereo fields from the
// disparity gradient along x with an optional halo, motion fields from the motion gradient inside forward-
// backward coherence failures. Occlusion images are one-channel float images of the field's size; 1 marks an
// occluded pixel.
//
// Each call builds the picture builder's occlusion estimator on the stack, makes one call and discards it.

#include "correspondence/krpNLTDEParameters.h"

#include "bridge/krpBufferManager.h"
#include "bridge/krpImageTuple.h"

#include "KRP/CodeGen/Flags.h"
#include "KRP/Image/Image.h"

namespace KRP::NLTDE {

using KRP::Common::ImageTuple::ImageTuple;

class StereoOcclusionEstimatorAndHaloLabeler {
public:
    StereoOcclusionEstimatorAndHaloLabeler(KRP::Utils::BufferManagement::BufferManager& manager,
                                           KRP::CodeGen::Flags flags)
        : _manager(manager), _flags(flags)
    {
    }

    void setBoundariesOnly(bool value) { _boundariesOnly = value; }
    void setDetectOccludedAreas(bool value) { _detectOccluded = value; }
    void setDetectDisoccludedAreas(bool value) { _detectDisoccluded = value; }

    // Zero when the energy's detectOcclusions is off; otherwise the disparity-gradient labels over the field's
    // bounds inset by occlusionHaloParameter (the border stays clear), dilated by NCCHalfWindowSize when
    // useOcclusionHalos is set. secondVectorField tells a field on the left view's grid.
    void process(KRP::Image::Image const& vectors, KRP::Image::Image const& occlusions, NLTDE_Energy const& energy,
                 NLTDE_SolverSetUp const& setUp) const;
    // A new occlusion image at the origin with the field's size.
    KRP::Image::Image process(KRP::Image::Image const& vectors, NLTDE_Energy const& energy,
                              NLTDE_SolverSetUp const& setUp) const;
    // Every field of the tuple, all with the same energy.
    void process(ImageTuple const& vectors, ImageTuple const& occlusions, NLTDE_Energy const& energy,
                 NLTDE_SolverSetUp const& setUp) const;
    // Disparity-gradient labels kept inside the dilated left-right coherence failures, plus the out-of-image
    // labels (detectOcclusions is not consulted); the mask form multiplies them by validity.
    void processCombined(KRP::Image::Image const& vectors, KRP::Image::Image const& otherVectors,
                         KRP::Image::Image const& occlusions, NLTDE_Energy const& energy,
                         NLTDE_SolverSetUp const& setUp) const;
    void processCombinedWithMask(KRP::Image::Image const& vectors, KRP::Image::Image const& otherVectors,
                                 KRP::Image::Image const& validity, KRP::Image::Image const& occlusions,
                                 NLTDE_Energy const& energy, NLTDE_SolverSetUp const& setUp) const;
    void processWithCoherence(KRP::Image::Image const& vectors, KRP::Image::Image const& otherVectors,
                              KRP::Image::Image const& occlusions, float threshold) const;

private:
    KRP::Utils::BufferManagement::BufferManager& _manager;
    KRP::CodeGen::Flags _flags;
    bool _boundariesOnly = false;
    bool _detectOccluded = true;
    bool _detectDisoccluded = true;
};

class MotionOcclusionEstimator {
public:
    MotionOcclusionEstimator(KRP::Utils::BufferManagement::BufferManager& manager, KRP::CodeGen::Flags flags)
        : _manager(manager), _flags(flags)
    {
    }

    // Each field against the other, both at once: the motion-gradient labels (threshold occlusionThreshold)
    // kept inside the coherence failures (coherenceOcclusionThreshold) dilated by coherenceOcclusionDilate, plus
    // the pixels whose match leaves the picture. scratch holds a one-channel image of the fields' size a field.
    void process(ImageTuple const& vectors, ImageTuple const& occlusions, NLTDE_Energy const& energy,
                 NLTDE_SolverSetUp const& setUp, ImageTuple const& scratch) const;

private:
    KRP::Utils::BufferManagement::BufferManager& _manager;
    KRP::CodeGen::Flags _flags;
};

} // namespace KRP::NLTDE
