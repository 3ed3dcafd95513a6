// Sizes, allocation, windows and clearing of the two-frame solver's buffers.

#include "correspondence/krpJNLBufferHandler.h"

#include "correspondence/krpSolverSupportFilters.h"

#include "krpOptionalBuffers.h"
#include "krpSolverBufferFormats.h"
#include "krpSolverLaunch.h"

#include "imageops/krpSetAndMask.h"

#include "core/zkDeviceMemory.h"

#include <algorithm>

namespace KRP::NLTDE {

using Detail::FloatInfo;
using Detail::Grew;
using Detail::KeepImageWhile;
using Detail::KeepTupleWhile;
using Detail::kLayout;

// These strings are the keys under which the buffers sit in the manager that the solver shares
// with its input frames and masks. Adding, fetching and removing all go through the same constant,
// so two handlers on one manager would use the same keys.
std::string const JNLBufferHandler::_kPrimal = "primal";
std::string const JNLBufferHandler::_kDual = "dual";
std::string const JNLBufferHandler::_kOcclusions = "occlusions";
std::string const JNLBufferHandler::_kTmpOcclusions = "tmpOcclusions";
std::string const JNLBufferHandler::_kPreviousField = "previousField";
std::string const JNLBufferHandler::_kWeights = "weights";
std::string const JNLBufferHandler::_kUnflattenedWeights = "unflattenedWeights";
std::string const JNLBufferHandler::_kTaylorExpansionCoefficients = "taylorExpansionCoefficients";
std::string const JNLBufferHandler::_kFixedPoint = "fixedPoint";
std::string const JNLBufferHandler::_kConvergenceReference = "convergenceReference";
std::string const JNLBufferHandler::_kWarpedSourceFrames = "warperdSourceFrames";
std::string const JNLBufferHandler::_kLuma = "luma";
std::string const JNLBufferHandler::_kWarpedLuma = "warpedLuma";
std::string const JNLBufferHandler::_kDataPyramidLeft = "dataPyramidLeft";
std::string const JNLBufferHandler::_kDataPyramidRight = "dataPyramidRight";
std::string const JNLBufferHandler::_kMaskPyramidLeft = "maskPyramidLeft";
std::string const JNLBufferHandler::_kMaskPyramidRight = "maskPyramidRight";

// Both maxima are reset here, but the windows are appended to the given vectors, so a caller that
// reuses a vector must clear it first. Either vector may be null when only the maxima are wanted.
// With no levels both maxima stay empty.
void computeMaximumNLImageSizes(std::vector<Rect> const& levelRects, std::vector<NLTDE_Energy> const& energies,
                                Rect& largestImage, Rect& largestNonLocal, std::vector<Rect>* levelWindows,
                                std::vector<Rect>* nonLocalWindows)
{
    int const nL = static_cast<int>(levelRects.size()), nE = static_cast<int>(energies.size());
    Detail::Require(nE >= nL, "at least as many energies as pyramid levels");
    largestImage = Rect{};
    largestNonLocal = Rect{};
    for (int i = 0; i < nL; ++i) {
        int const w = levelRects[static_cast<std::size_t>(i)].width();
        int const h = levelRects[static_cast<std::size_t>(i)].height();
        // A neighbourhood size of 0 or less counts as 1, so the non-local window is never narrower
        // than the level itself.
        int const n = std::max(1, energies[static_cast<std::size_t>(EntryForLevel(i, nE, nL))].NLNeighbourhoodSize);
        largestImage = {0, 0, std::max(largestImage.r, w), std::max(largestImage.t, h)};
        // The n entries of a pixel's neighbourhood widen the image and leave its height alone: a
        // 512 x 256 level with n = 5 needs 2560 x 256. Width and height are maximised separately,
        // because a coarser level with a larger n can be the widest: 256 * 9 = 2304 exceeds 512 *
        // 3 = 1536.
        largestNonLocal = {0, 0, std::max(largestNonLocal.r, n * w), std::max(largestNonLocal.t, h)};
        if (levelWindows) {
            levelWindows->push_back({0, 0, w, h});
        }
        if (nonLocalWindows) {
            nonLocalWindows->push_back({0, 0, n * w, h});
        }
    }
}

// In a destructor this call reaches this class's own clear(), even when the object is of a derived
// class. A derived handler therefore has to remove its additional buffers in its own destructor,
// which runs before this one.
JNLBufferHandler::~JNLBufferHandler()
{
    try {
        clear();
    } catch (...) {
        // Removing names from the manager does not fail; nothing may leave a destructor.
    }
}

namespace {

// Whether the energy of some level passes the test (level i uses energy i + nE - nL).
template <class Test>
bool AnyLevelEnergy(std::vector<Rect> const& levelRects, std::vector<NLTDE_Energy> const& energies, Test const& test)
{
    int const nL = static_cast<int>(levelRects.size()), nE = static_cast<int>(energies.size());
    // Only the entries that the levels use are tested: with 5 energies and 3 levels these are
    // entries 2, 3 and 4, so a setting in entry 0 or 1 allocates nothing.
    for (int i = 0; i < nL; ++i) {
        if (test(energies[static_cast<std::size_t>(EntryForLevel(i, nE, nL))])) {
            return true;
        }
    }
    return false;
}

} // namespace

// The windows are recomputed on every call, while the main buffers are made anew only when one of
// the two maxima has grown. A smaller request thus works in a corner of the larger buffers. The
// optional buffers are settled afterwards on every call, since their conditions can change while
// the sizes stay the same.
void JNLBufferHandler::allocateOnDevice(std::vector<Rect> const& levelRects, std::vector<NLTDE_Energy> const& energies,
                                        bool withTmpOcclusions, bool withMasks)
{
    // The previous maxima are kept for the growth test, because the computation below overwrites
    // the members.
    Rect const image = _largestImage, nonLocal = _largestNonLocal;
    _levelWindows.clear();
    _nonLocalWindows.clear();
    computeMaximumNLImageSizes(levelRects, energies, _largestImage, _largestNonLocal, &_levelWindows,
                               &_nonLocalWindows);
    auto const domain = Zelkor::Device::kBufferMemoryDomain;
    if (Grew(_largestImage, image) || Grew(_largestNonLocal, nonLocal)) {
        // clear() also empties the windows and maxima just computed, so they are carried across it
        // in copies. Without them the allocations below would be made with empty rectangles.
        std::vector<Rect> const windows = _levelWindows;
        std::vector<Rect> const nonLocalWindows = _nonLocalWindows;
        Rect const largestImage = _largestImage, largestNonLocal = _largestNonLocal;
        clear();
        _levelWindows = windows;
        _nonLocalWindows = nonLocalWindows;
        _largestImage = largestImage;
        _largestNonLocal = largestNonLocal;
        _manager.addImageTuple(_kPrimal, 2, FloatInfo(_largestImage, 2), kLayout, 0, domain);
        _manager.addImageTuple(_kFixedPoint, 2, FloatInfo(_largestImage, 2), kLayout, 0, domain);
        _manager.addImageTuple(_kDual, 2, FloatInfo(_largestNonLocal, 2), kLayout, 0, domain);
        _manager.addImageTuple(_kOcclusions, 2, FloatInfo(_largestImage, 1), kLayout, 0, domain);
        _manager.addImageTuple(_kWeights, 2, FloatInfo(_largestNonLocal, 1), kLayout, 0, domain);
        _manager.addImageTuple(_kTaylorExpansionCoefficients, 2, FloatInfo(_largestImage, 4), kLayout, 0, domain);
        // A single four-channel image; the two-frame solver takes it as scratch space while it
        // builds the frame pyramids.
        _manager.addImageTuple(_kWarpedSourceFrames, 1, FloatInfo(_largestImage, 4), kLayout, 0, domain);
        _manager.addImageTuple(_kLuma, 2, FloatInfo(_largestImage, 1), kLayout, 0, domain);
        _manager.addImageTuple(_kWarpedLuma, 2, FloatInfo(_largestImage, 1), kLayout, 0, domain);
        // Unlike the buffers above, a pyramid holds one image per level, each with its own level's
        // rectangle.
        _manager.addImageTuple(_kDataPyramidLeft, levelRects, 4, KRP::Pixel::kDataFloat, kLayout, 0, domain);
        _manager.addImageTuple(_kDataPyramidRight, levelRects, 4, KRP::Pixel::kDataFloat, kLayout, 0, domain);
    }
    // One buffer serves all levels, so it is needed as soon as a single level's energy asks for
    // it.
    bool const coherent = AnyLevelEnergy(levelRects, energies, [](NLTDE_Energy const& e) {
        return e.coherenceGain > 0.0f;
    });
    bool const flattened = AnyLevelEnergy(levelRects, energies, [](NLTDE_Energy const& e) {
        return e.priorFlatteningThreshold > 0.0f;
    });
    KeepTupleWhile(_manager, _kTmpOcclusions, withTmpOcclusions, [&] {
        _manager.addImageTuple(_kTmpOcclusions, 2, FloatInfo(_largestImage, 1), kLayout, 0, domain);
    });
    // Matches the solver's use: this image is read only for motion with a positive coherence gain,
    // and motion is also what sets withTmpOcclusions there.
    KeepImageWhile(_manager, _kPreviousField, withTmpOcclusions && coherent, [&] {
        _manager.addImage(_kPreviousField, FloatInfo(_largestImage, 2), kLayout, 0, domain);
    });
    KeepTupleWhile(_manager, _kUnflattenedWeights, flattened, [&] {
        _manager.addImageTuple(_kUnflattenedWeights, 2, FloatInfo(_largestNonLocal, 1), kLayout, 0, domain);
    });
    for (std::string const* name : {&_kMaskPyramidLeft, &_kMaskPyramidRight}) {
        KeepTupleWhile(_manager, *name, withMasks, [&] {
            _manager.addImageTuple(*name, levelRects, 1, KRP::Pixel::kDataFloat, kLayout, 0, domain);
        });
    }
    // A reallocation above has removed the convergence reference with the rest, so the last
    // request is applied again at the current size.
    keepConvergenceReference(_convergenceReferenceKept);
    _index = 0;
}

// The request is remembered even while nothing is allocated: with an empty largest image no buffer
// is added, and the next allocateOnDevice() makes it. The solver calls this after allocating, once
// it knows whether a level's set-up has a positive tolerance.
void JNLBufferHandler::keepConvergenceReference(bool kept)
{
    _convergenceReferenceKept = kept;
    KeepTupleWhile(_manager, _kConvergenceReference, kept && !_largestImage.isEmpty(), [&] {
        _manager.addImageTuple(_kConvergenceReference, 2, FloatInfo(_largestImage, 2), kLayout, 0,
                               Zelkor::Device::kBufferMemoryDomain);
    });
}

// Optional buffers are removed by name too, whether or not they were added. The request for a
// convergence reference survives, so a later allocation restores that buffer.
void JNLBufferHandler::clear()
{
    for (std::string const* name : {&_kPrimal, &_kDual, &_kOcclusions}) {
        _manager.removeImageTuple(*name);
    }
    _manager.removeImageTuple(_kTmpOcclusions);
    _manager.removeImage(_kPreviousField);
    for (std::string const* name : {&_kWeights, &_kUnflattenedWeights, &_kTaylorExpansionCoefficients, &_kFixedPoint,
                                    &_kConvergenceReference, &_kWarpedSourceFrames,
                                    &_kLuma, &_kWarpedLuma,
                                    &_kDataPyramidLeft, &_kDataPyramidRight, &_kMaskPyramidLeft, &_kMaskPyramidRight}) {
        _manager.removeImageTuple(*name);
    }
    _levelWindows.clear();
    _nonLocalWindows.clear();
    // Empty maxima make the next allocateOnDevice() compare against nothing, so it allocates again
    // instead of relying on the removed buffers.
    _largestImage = Rect{};
    _largestNonLocal = Rect{};
}

// Clears whole allocations, not just one level's window. The luma, warped luma, unflattened
// weights and convergence reference keep their contents.
void JNLBufferHandler::zeroAll()
{
    for (std::string const* name : {&_kDual, &_kWeights, &_kPrimal, &_kWarpedSourceFrames, &_kTaylorExpansionCoefficients,
                                    &_kFixedPoint, &_kOcclusions}) {
        SetToZero(_manager.getImageTuple(*name));
    }
    // These two exist only for some motion types and energies, so their presence is checked before
    // they are fetched.
    if (_manager.hasImageTupleNamed(_kTmpOcclusions)) {
        SetToZero(_manager.getImageTuple(_kTmpOcclusions));
    }
    if (_manager.hasImageNamed(_kPreviousField)) {
        KRP::Common::Zero(_manager.getImage(_kPreviousField));
    }
    for (std::string const* name : {&_kDataPyramidLeft, &_kDataPyramidRight, &_kMaskPyramidLeft, &_kMaskPyramidRight}) {
        SetToZero(_manager.getImageTuple(*name));
    }
}

// The reference points into the handler's own vector, so it must not be held across another
// allocation or clear().
Rect const& JNLBufferHandler::levelWindow(int level) const
{
    Detail::Require(level >= 0 && level < static_cast<int>(_levelWindows.size()), "a level of the last allocation");
    return _levelWindows[static_cast<std::size_t>(level)];
}

Rect const& JNLBufferHandler::nonLocalWindow(int level) const
{
    Detail::Require(level >= 0 && level < static_cast<int>(_nonLocalWindows.size()), "a level of the last allocation");
    return _nonLocalWindows[static_cast<std::size_t>(level)];
}

// Every window starts at (0, 0), so the views of different levels overlap in memory and writing
// one level overwrites part of another. The solver counts on this: upsampleVectors() reads the
// coarser result through the finer level's view of the primal fields.
ImageTuple JNLBufferHandler::windowed(std::string const& name, int level) const
{
    return _manager.getImageTuple(name, levelWindow(level));
}

// The duals need the widened window, n entries per pixel; weightsAt() uses the same one, so both
// have the same extent at a level.
ImageTuple JNLBufferHandler::dualAt(int level) const
{
    return _manager.getImageTuple(_kDual, nonLocalWindow(level));
}

ImageTuple JNLBufferHandler::weightsAt(int level) const
{
    return _manager.getImageTuple(_kWeights, nonLocalWindow(level));
}

// Returns the whole pyramid, not a window; the solver cuts it to the current level rectangles
// itself. An index other than 0 or 1 gives an empty tuple instead of an error.
ImageTuple JNLBufferHandler::pyramidBufferForInput(int i) const
{
    if (i == 0 || i == 1) {
        return _manager.getImageTuple(i == 0 ? _kDataPyramidLeft : _kDataPyramidRight);
    }
    return ImageTuple();
}

// The two-frame solver swaps the masks before it fills these, so buffer 0 receives the second mask
// and buffer 1 the first.
ImageTuple JNLBufferHandler::pyramidBufferForMask(int i) const
{
    if (i == 0 || i == 1) {
        return _manager.getImageTuple(i == 0 ? _kMaskPyramidLeft : _kMaskPyramidRight);
    }
    return ImageTuple();
}

// Takes its level from the current index, so setIndex() must have been called for the level being
// solved; allocation puts the index back to 0.
ImageTuple JNLBufferHandler::tmpOcclusions() const
{
    return _manager.getImageTuple(_kTmpOcclusions, levelWindow(_index));
}

// Holds field 0 as it was before an iteration, which field 1's coherence reads in motion so that
// both fields step from the same state. It follows the current index as well.
KRP::Image::Image JNLBufferHandler::previousField() const
{
    return _manager.getImage(_kPreviousField, levelWindow(_index));
}

} // namespace KRP::NLTDE
