#pragma once

// The named working buffers of the two-frame solver in the render's scratch-image manager: each allocated
// once at the largest size any level needs, each level a window (0, 0, w, h) of it from the buffer's origin,
// so a coarser level's window is the top-left part of every finer level's window.

#include "correspondence/krpNLTDEParameters.h"

#include "bridge/krpBufferManager.h"
#include "bridge/krpImageTuple.h"

#include "KRP/Image/Image.h"
#include "KRP/Math/Rect.h"
#include "KRP/Pixel/Pixel.h"

#include <string>
#include <vector>

namespace KRP::NLTDE {

using KRP::Common::ImageTuple::ImageTuple;
using Rect = Zelkor::Math::Rect<int>;

// The largest level size, the largest non-local size (n w by h for the level's NLNeighbourhoodSize n) and,
// when the lists are given, the per-level windows. Level i uses energy i + nE - nL.
void computeMaximumNLImageSizes(std::vector<Rect> const& levelRects, std::vector<NLTDE_Energy> const& energies,
                                Rect& largestImage, Rect& largestNonLocal, std::vector<Rect>* levelWindows = nullptr,
                                std::vector<Rect>* nonLocalWindows = nullptr);

class JNLBufferHandler {
public:
    static std::string const _kPrimal;
    static std::string const _kDual;
    static std::string const _kOcclusions;
    static std::string const _kTmpOcclusions;
    static std::string const _kPreviousField;
    static std::string const _kWeights;
    static std::string const _kUnflattenedWeights;
    static std::string const _kTaylorExpansionCoefficients;
    static std::string const _kFixedPoint;
    static std::string const _kWarpedSourceFrames;
    static std::string const _kLuma;
    static std::string const _kWarpedLuma;
    static std::string const _kDataPyramidLeft;
    static std::string const _kDataPyramidRight;
    static std::string const _kMaskPyramidLeft;
    static std::string const _kMaskPyramidRight;
    static std::string const _kConvergenceReference;

    explicit JNLBufferHandler(KRP::Utils::BufferManagement::BufferManager& manager) : _manager(manager) {}
    virtual ~JNLBufferHandler();
    JNLBufferHandler(JNLBufferHandler const&) = delete;
    JNLBufferHandler& operator=(JNLBufferHandler const&) = delete;

    // Recomputes the windows; re-creates the buffers every solve uses only when a largest size grew; index 0.
    // The buffers only some solves use are held exactly while the solve needs them: the temporary occlusions
    // withTmpOcclusions (the motion solve), the previous field in motion when a level's energy has a coherence
    // gain, the unflattened weights when a level's energy flattens the prior, the mask pyramids withMasks and
    // the convergence reference while kept. The buffers are not cleared: the solvers write every pixel of a
    // window before they read it (zeroAll clears them all).
    virtual void allocateOnDevice(std::vector<Rect> const& levelRects, std::vector<NLTDE_Energy> const& energies,
                                  bool withTmpOcclusions, bool withMasks);
    // Whether the solve checks convergence: adds the reference fields at the largest level size, or removes them.
    // Kept across allocations.
    void keepConvergenceReference(bool kept);
    // Removes every buffer; the next allocation makes them again.
    virtual void clear();
    virtual void zeroAll();
    virtual ImageTuple dualAt(int level) const;
    virtual ImageTuple weightsAt(int level) const;
    virtual ImageTuple pyramidBufferForInput(int i) const;
    virtual ImageTuple pyramidBufferForMask(int i) const;

    KRP::Utils::BufferManagement::BufferManager& getBufferManager() const { return _manager; }
    void setIndex(int index) { _index = index; }
    int getIndex() const { return _index; }
    int levelCount() const { return static_cast<int>(_levelWindows.size()); }
    Rect largestImageSize() const { return _largestImage; }
    Rect largestNonLocalSize() const { return _largestNonLocal; }

    ImageTuple primalAt(int level) const { return windowed(_kPrimal, level); }
    ImageTuple occlusionsAt(int level) const { return windowed(_kOcclusions, level); }
    ImageTuple taylorExpansionCoefficientsAt(int level) const { return windowed(_kTaylorExpansionCoefficients, level); }
    ImageTuple fixedPointAt(int level) const { return windowed(_kFixedPoint, level); }
    // warpedSourceFrames holds one four-channel image: the scratch of the input pyramids' reduction.
    ImageTuple warpedSourceFramesAt(int level) const { return windowed(_kWarpedSourceFrames, level); }
    ImageTuple primal() const { return primalAt(_index); }
    ImageTuple occlusions() const { return occlusionsAt(_index); }
    ImageTuple taylorExpansionCoefficients() const { return taylorExpansionCoefficientsAt(_index); }
    ImageTuple fixedPoint() const { return fixedPointAt(_index); }
    ImageTuple warpedSourceFrames() const { return warpedSourceFramesAt(_index); }
    // One channel each: the level frames' luma and its warp, all the data term reads of the warped frames.
    ImageTuple luma() const { return windowed(_kLuma, _index); }
    ImageTuple warpedLuma() const { return windowed(_kWarpedLuma, _index); }
    ImageTuple dual() const { return dualAt(_index); }
    ImageTuple weights() const { return weightsAt(_index); }
    // The weights before flattening (two-frame solver), kept through a level's warps: flattening only scales them.
    ImageTuple unflattenedWeights() const { return _manager.getImageTuple(_kUnflattenedWeights, nonLocalWindow(_index)); }
    // One a field: the motion labels' scratch.
    ImageTuple tmpOcclusions() const;
    // Two channels: field 0 as it was before an iteration, which field 1's coherence reads in motion.
    KRP::Image::Image previousField() const;
    // Both fields as they were at the start of a block of iterations, for the convergence check.
    ImageTuple convergenceReference() const { return windowed(_kConvergenceReference, _index); }

protected:
    ImageTuple windowed(std::string const& name, int level) const;
    Rect const& levelWindow(int level) const;
    Rect const& nonLocalWindow(int level) const;

    KRP::Utils::BufferManagement::BufferManager& _manager;
    int _index = 0;
    std::vector<Rect> _levelWindows;
    std::vector<Rect> _nonLocalWindows;
    Rect _largestImage{};
    Rect _largestNonLocal{};
    bool _convergenceReferenceKept = false;
};

} // namespace KRP::NLTDE
