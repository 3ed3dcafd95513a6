#pragma once

// What a solve handler does around a correspondence solver, whatever is estimated: it reduces the frames and
// masks of one render to the solver width chosen from the vector detail (64 to 1024 pixels), blurs the masks,
// and brings the solver's reduced fields back to full resolution by joint bilateral upsampling guided by the
// full-resolution frames (and masks), then median-filters them. Both fields' upsampling and both fields' median
// run as strips of one parallel region each.
//
// Every image lives in the render's scratch-image manager under fixed names, which the solvers and the node
// read:
//   "frames"               the frames reduced to the solver width, in the caller's order (sRGB when asked)
//   "masks"                the masks reduced to the solver width and blurred (absent without masks)
//   "fullResolutionFrames" the two frames of the current time at full resolution (0 the first view)
//   "fullResolutionMasks"  the two masks of the current time at full resolution (absent without masks)
//   "vectors"              the two full-resolution result fields (two float channels each)
//   "filteredVectors"      the two full-resolution fields before their median (the median's input)
// The caller's images are never written: an element that would share the caller's pixels is copied before it
// is converted, and on the CPU (where the solver writes luma into the frames' alpha) it is always a copy.

#include "correspondence/krpNLTDEParameters.h"

#include "bridge/krpBufferManager.h"
#include "bridge/krpImageTuple.h"

#include "core/zkProgress.h"

#include "KRP/CodeGen/Flags.h"
#include "KRP/Image/Image.h"
#include "KRP/Math/Rect.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace KRP::NLTDE {

using KRP::Common::ImageTuple::ImageTuple;

class SolveHandlerBase {
public:
    static char const* const _gFrames;               // "frames"
    static char const* const _gMasks;                // "masks"
    static char const* const _gFullResolutionFrames; // "fullResolutionFrames"
    static char const* const _gFullResolutionMasks;  // "fullResolutionMasks"
    static char const* const _gVectors;              // "vectors"
    static char const* const kFilteredVectors;       // "filteredVectors"

    // The blur of the reduced masks (radius 15).
    static constexpr float kMaskBlurSigma = 5.0f;

    // Keeps the manager by reference and copies the five per-level energies and set-ups. Frames are converted
    // to sRGB when formatted until convertInputsToSRGB(false).
    SolveHandlerBase(KRP::Utils::BufferManagement::BufferManager& manager, std::vector<NLTDE_Energy> const& energies,
                     std::vector<NLTDE_SolverSetUp> const& setUps, KRP::CodeGen::Flags codeGenFlags);
    virtual ~SolveHandlerBase();
    SolveHandlerBase(SolveHandlerBase const&) = delete;
    SolveHandlerBase& operator=(SolveHandlerBase const&) = delete;

    void convertInputsToSRGB(bool convert) { _convertToSRGB = convert; }
    bool convertsInputsToSRGB() const { return _convertToSRGB; }
    // Whether a solve brings its second field to full resolution too (the default). A caller that reads only
    // the first field turns it off and saves the second's upsampling and median; "vectors" element 1 then
    // stays zero.
    void bringSecondFieldToFullResolution(bool bring) { _secondFieldAtFullResolution = bring; }

    // The manager's tuple "vectors" (empty before a solve).
    ImageTuple const& getVectors() const;

    // The solver width for an input width: detail x min(width, 1024), rounded to the nearest integer and kept
    // within 64 to 1024.
    static int vectorDetailToTargetWidth(int width, float detail);
    // Whether frames of this size can be solved: wider than 63, higher than 8 and at least 0.15 as high as wide.
    static bool inputFormatCompatibleWithSolver(Zelkor::Math::Rect<int> const& rect);

    // (0, 0, width, height) of the first reduced frame.
    Zelkor::Math::Rect<int> getFramesSize() const;

    // Reduces images (all of image 0's size, bounds from (0, 0)) to targetWidth when they are wider, into the
    // tuple `name`, and keeps the first two images of every set of framesPerSet at full resolution in the tuple
    // `fullResolutionName` (2 x count / framesPerSet elements). With convert the frames are made sRGB first.
    // Nothing is made for an empty list.
    void formatFrames(std::vector<KRP::Image::Image> const& images, std::string const& name,
                      std::string const& fullResolutionName, int targetWidth, int framesPerSet, bool convert);
    // The tuples "vectors" and "filteredVectors", two two-channel fields of rect each, not cleared (every
    // solve writes all their pixels, or zeroes "vectors" when it has nothing to write).
    void allocateVectorsAndAuxiliaryBuffers(Zelkor::Math::Rect<int> const& rect);
    // Blurs every element of the tuple in place (nothing for an unknown or empty tuple).
    void blurFrames(std::string const& name, float sigma);
    // Brings a reduced field onto the guide's grid: scaled by the width ratio (in place), then joint bilateral
    // upsampled into output with set-up 0's upsampler; with a mask (on the guide's grid) only the masked
    // pixels are upsampled over a bilinear resize of the field.
    void upsampleLayer(KRP::Image::Image const& lowResolution, KRP::Image::Image const& guide,
                       KRP::Image::Image const& output, KRP::Image::Image const* mask);
    // Brings the first count reduced fields onto their guides' grids into outputs (as upsampleLayer does into a
    // zeroed output, field i guided by guides[i] and masks[i]); without masks the fields' strips run in one
    // parallel region.
    void upsampleLayers(std::vector<KRP::Image::Image> const& lowResolution,
                        std::vector<KRP::Image::Image> const& guides, std::vector<KRP::Image::Image const*> const& masks,
                        ImageTuple const& outputs, int count);
    // The 3x3 median of the first count fields of copies written into the same fields of vectors, as
    // MedianFilter3x3::process gives it from the copies (the outermost rows and columns, and pixels without a
    // finite neighbour, keep the copies' values), the fields' strips in one parallel region.
    void medianFiltering(ImageTuple const& copies, ImageTuple const& vectors, int count);

protected:
    // Runs a solver on the reduced frames of region (whether masks were given; the sub-progress), returning the
    // two fields of the current time at the reduced size.
    using ReducedSolve = std::function<std::pair<KRP::Image::Image, KRP::Image::Image>(
        Zelkor::Math::Rect<int> const& region, bool withMasks, Zelkor::Base::Progress* progress)>;

    // The steps every solve takes around its solver: the fields allocated, the masks (sRGB with masksToSRGB)
    // and frames formatted to targetWidth (a solver width, e.g. vectorDetailToTargetWidth's), the solver run within 0.1 to 0.9 of progress, its two fields
    // brought to full resolution into "vectors" and median-filtered. framesPerSet is 2 for one time, 6 for
    // three times (which reports 0.1 before the solve instead of 0.9 after it). Frames too small for the
    // solver leave the fields zero without running it. Lists of other lengths raise Zelkor::Base::Assert.
    void solveAtTargetWidth(std::vector<KRP::Image::Image> const& frames, std::vector<KRP::Image::Image> const& masks,
                            int targetWidth, int framesPerSet, bool masksToSRGB, Zelkor::Base::Progress* progress,
                            ReducedSolve const& solve);

    KRP::Utils::BufferManagement::BufferManager& manager() const { return _manager; }
    std::vector<NLTDE_Energy> const& energies() const { return _energies; }
    std::vector<NLTDE_SolverSetUp> const& setUps() const { return _setUps; }
    KRP::CodeGen::Flags codeGenFlags() const { return _codeGenFlags; }

private:
    // image on the manager's current device, never sharing the caller's pixels when `privateCopy` is set.
    KRP::Image::Image onCurrentDevice(KRP::Image::Image const& image, bool privateCopy) const;
    // image converted to sRGB on the manager's current device, never in the caller's pixels.
    KRP::Image::Image sRGBOnCurrentDevice(KRP::Image::Image const& image) const;

    bool _convertToSRGB = true;
    bool _secondFieldAtFullResolution = true;
    KRP::Utils::BufferManagement::BufferManager& _manager;
    std::vector<NLTDE_Energy> _energies;
    std::vector<NLTDE_SolverSetUp> _setUps;
    KRP::CodeGen::Flags _codeGenFlags;
};

} // namespace KRP::NLTDE
