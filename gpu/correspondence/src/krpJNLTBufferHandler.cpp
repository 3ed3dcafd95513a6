// Sizes, allocation and windows of the three-frame solver's buffers.

#include "correspondence/krpJNLTBufferHandler.h"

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
using Detail::KeepTupleWhile;
using Detail::kLayout;

// Keys for the pyramids that the three-frame solver needs besides the four inherited ones. The
// other inherited keys are reused with different image counts, so a two-frame and a three-frame
// handler cannot share one manager at the same time.
std::string const JNLTBufferHandler::_kDataPyramidLeftTm1 = "dataPyramidLeftTm1";
std::string const JNLTBufferHandler::_kDataPyramidLeftTp1 = "dataPyramidLeftTp1";
std::string const JNLTBufferHandler::_kDataPyramidRightTm1 = "dataPyramidRightTm1";
std::string const JNLTBufferHandler::_kDataPyramidRightTp1 = "dataPyramidRightTp1";
std::string const JNLTBufferHandler::_kMaskPyramidLeftTm1 = "maskPyramidLeftTm1";
std::string const JNLTBufferHandler::_kMaskPyramidLeftTp1 = "maskPyramidLeftTp1";
std::string const JNLTBufferHandler::_kMaskPyramidRightTm1 = "maskPyramidRightTm1";
std::string const JNLTBufferHandler::_kMaskPyramidRightTp1 = "maskPyramidRightTp1";

// The inherited computation comes first: it checks that there are enough energies, resets the two
// spatial maxima and appends their windows. The temporal windows are appended in the same level
// order, so one level number indexes all three vectors.
void computeMaximumNLTImageSizes(std::vector<Rect> const& levelRects, std::vector<NLTDE_Energy> const& energies,
                                 Rect& largestImage, Rect& largestNonLocal, Rect& largestTemporal,
                                 std::vector<Rect>* levelWindows, std::vector<Rect>* nonLocalWindows,
                                 std::vector<Rect>* temporalWindows)
{
    computeMaximumNLImageSizes(levelRects, energies, largestImage, largestNonLocal, levelWindows, nonLocalWindows);
    int const nL = static_cast<int>(levelRects.size()), nE = static_cast<int>(energies.size());
    largestTemporal = Rect{};
    for (int i = 0; i < nL; ++i) {
        NLTDE_Energy const& e = energies[static_cast<std::size_t>(EntryForLevel(i, nE, nL))];
        int const t = std::max(1, e.TNeighbourhoodSize), s = std::max(0, e.TNeighbourhoodSpacing);
        // f is the side of the square temporal neighbourhood and g the border lost per axis, the
        // reach (t - 1) * s counted on both sides. With t = 2 and s = 3, f = 3 and g = 6, so a 512
        // x 256 level leaves 506 x 250 pixels and a window of 1518 x 750. With t = 1 the window
        // equals the level.
        int const f = 2 * t - 1, g = 2 * (t - 1) * s;
        // A level smaller than the border gives an empty window instead of a negative size: a
        // width of 4 with g = 6 becomes 0.
        int const w = std::max(0, levelRects[static_cast<std::size_t>(i)].width() - g);
        int const h = std::max(0, levelRects[static_cast<std::size_t>(i)].height() - g);
        // Unlike the non-local window, this one grows along both axes, giving f * f entries for
        // each remaining pixel.
        largestTemporal = {0, 0, std::max(largestTemporal.r, w * f), std::max(largestTemporal.t, f * h)};
        if (temporalWindows) {
            temporalWindows->push_back({0, 0, w * f, f * h});
        }
    }
}

// Only the additional buffers are removed here; the base destructor runs next and removes the
// inherited names.
JNLTBufferHandler::~JNLTBufferHandler()
{
    try {
        removeOwnBuffers();
    } catch (...) {
        // Removing names from the manager does not fail; nothing may leave a destructor.
    }
}

// Works like the two-frame allocation, with the temporal size as a third reason to reallocate. The
// unnamed flag for temporary occlusions is ignored, and none of the two-frame solver's optional
// buffers is made here except the masks.
void JNLTBufferHandler::allocateOnDevice(std::vector<Rect> const& levelRects, std::vector<NLTDE_Energy> const& energies,
                                         bool, bool withMasks)
{
    // Must come before the calls to front() below, which are undefined on an empty vector.
    Detail::Require(!energies.empty(), "the energies of the levels");
    Rect const image = _largestImage, nonLocal = _largestNonLocal, temporal = _largestTemporal;
    _levelWindows.clear();
    _nonLocalWindows.clear();
    _temporalWindows.clear();
    computeMaximumNLTImageSizes(levelRects, energies, _largestImage, _largestNonLocal, _largestTemporal,
                                &_levelWindows, &_nonLocalWindows, &_temporalWindows);
    // The counts are read from the first energy alone and hold for every level. They fix the
    // number and order of the images in the dual and weight tuples.
    _frameCount = energies.front().numberOfFrames;
    _pairCount = energies.front().numberOfTemporalPairs;
    Detail::Require(_frameCount == 3 && _pairCount == 2 && energies.front().temporalPairs.size() >= 2,
                    "three frames linked by two temporal pairs");
    auto const domain = Zelkor::Device::kBufferMemoryDomain;
    if (Grew(_largestImage, image) || Grew(_largestNonLocal, nonLocal) || Grew(_largestTemporal, temporal)) {
        // clear() empties these members as well, so the new values are carried across it in
        // copies.
        std::vector<Rect> const windows = _levelWindows, nonLocalWindows = _nonLocalWindows,
                                temporalWindows = _temporalWindows;
        Rect const largestImage = _largestImage, largestNonLocal = _largestNonLocal,
                   largestTemporal = _largestTemporal;
        clear();
        _levelWindows = windows;
        _nonLocalWindows = nonLocalWindows;
        _temporalWindows = temporalWindows;
        _largestImage = largestImage;
        _largestNonLocal = largestNonLocal;
        _largestTemporal = largestTemporal;
        // One non-local rectangle per frame, then one temporal rectangle per pair: images 0 to 2
        // are spatial, 3 and 4 temporal. getDualTuple() builds its windows in the same order, so
        // the two must change together.
        std::vector<Rect> duals(static_cast<std::size_t>(_frameCount), _largestNonLocal);
        duals.insert(duals.end(), static_cast<std::size_t>(_pairCount), _largestTemporal);
        _manager.addImageTuple(_kDual, duals, 2, KRP::Pixel::kDataFloat, kLayout, 0, domain);
        // The weights share the rectangles of the duals but have one channel instead of two.
        _manager.addImageTuple(_kWeights, duals, 1, KRP::Pixel::kDataFloat, kLayout, 0, domain);
        // Six fields, two for each frame, whereas the fixed points, coefficients and occlusions
        // below have three images each.
        _manager.addImageTuple(_kPrimal, 2 * _frameCount, FloatInfo(_largestImage, 2), kLayout, 0, domain);
        _manager.addImageTuple(_kWarpedSourceFrames, 1, FloatInfo(_largestImage, 4), kLayout, 0, domain);
        _manager.addImageTuple(_kLuma, _frameCount, FloatInfo(_largestImage, 1), kLayout, 0, domain);
        _manager.addImageTuple(_kWarpedLuma, _frameCount, FloatInfo(_largestImage, 1), kLayout, 0, domain);
        _manager.addImageTuple(_kFixedPoint, _frameCount, FloatInfo(_largestImage, 2), kLayout, 0, domain);
        _manager.addImageTuple(_kTaylorExpansionCoefficients, _frameCount, FloatInfo(_largestImage, 4), kLayout, 0,
                               domain);
        _manager.addImageTuple(_kOcclusions, _frameCount, FloatInfo(_largestImage, 1), kLayout, 0, domain);
        for (std::string const* name : {&_kDataPyramidLeft, &_kDataPyramidRight, &_kDataPyramidLeftTm1,
                                        &_kDataPyramidRightTm1, &_kDataPyramidLeftTp1, &_kDataPyramidRightTp1}) {
            _manager.addImageTuple(*name, levelRects, 4, KRP::Pixel::kDataFloat, kLayout, 0, domain);
        }
    }
    // Stands outside the growth test because masks can come or go between two calls of the same
    // size.
    for (std::string const* name : {&_kMaskPyramidLeft, &_kMaskPyramidRight, &_kMaskPyramidLeftTm1,
                                    &_kMaskPyramidRightTm1, &_kMaskPyramidLeftTp1, &_kMaskPyramidRightTp1}) {
        KeepTupleWhile(_manager, *name, withMasks, [&] {
            _manager.addImageTuple(*name, levelRects, 1, KRP::Pixel::kDataFloat, kLayout, 0, domain);
        });
    }
}

// Kept apart from clear() so that the destructor can drop these buffers without repeating the work
// of the base class.
void JNLTBufferHandler::removeOwnBuffers()
{
    for (std::string const* name : {&_kDataPyramidLeftTp1, &_kDataPyramidRightTp1, &_kMaskPyramidLeftTp1,
                                    &_kMaskPyramidRightTp1, &_kDataPyramidLeftTm1, &_kDataPyramidRightTm1,
                                    &_kMaskPyramidLeftTm1, &_kMaskPyramidRightTm1}) {
        _manager.removeImageTuple(*name);
    }
    _temporalWindows.clear();
    // Reset together with the buffers, so that the next allocation sees the temporal size grow
    // from nothing.
    _largestTemporal = Rect{};
}

// The two calls remove separate sets of names and together empty all three window lists and
// maxima, which allocateOnDevice() has to restore afterwards.
void JNLTBufferHandler::clear()
{
    JNLBufferHandler::clear();
    removeOwnBuffers();
}

// The temporal duals and weights need no step of their own: they belong to the same tuples as the
// spatial ones, which the base class clears whole.
void JNLTBufferHandler::zeroAll()
{
    JNLBufferHandler::zeroAll();
    for (std::string const* name : {&_kDataPyramidLeftTp1, &_kDataPyramidRightTp1, &_kMaskPyramidLeftTp1,
                                    &_kMaskPyramidRightTp1, &_kDataPyramidLeftTm1, &_kDataPyramidRightTm1,
                                    &_kMaskPyramidLeftTm1, &_kMaskPyramidRightTm1}) {
        SetToZero(_manager.getImageTuple(*name));
    }
}

// Gives each image of the tuple its own window, in the order of allocation. The counts come from
// the last allocateOnDevice(), so the result has five images: three with the spatial window and
// two with the temporal one.
ImageTuple JNLTBufferHandler::getDualTuple(std::string const& name, Rect const& spatialRect,
                                           Rect const& temporalRect) const
{
    std::vector<Rect> rects(static_cast<std::size_t>(_frameCount), spatialRect);
    rects.insert(rects.end(), static_cast<std::size_t>(_pairCount), temporalRect);
    return _manager.getImageTuple(name, rects);
}

ImageTuple JNLTBufferHandler::dualAt(int level) const
{
    // The temporal list is indexed directly below, so it is checked here; nonLocalWindow() checks
    // its own list. Before the first allocation and after clear() every level is refused.
    Detail::Require(level >= 0 && level < static_cast<int>(_temporalWindows.size()), "a level of the last allocation");
    return getDualTuple(_kDual, nonLocalWindow(level), _temporalWindows[static_cast<std::size_t>(level)]);
}

ImageTuple JNLTBufferHandler::weightsAt(int level) const
{
    Detail::Require(level >= 0 && level < static_cast<int>(_temporalWindows.size()), "a level of the last allocation");
    return getDualTuple(_kWeights, nonLocalWindow(level), _temporalWindows[static_cast<std::size_t>(level)]);
}

// The index runs through the three left buffers and then the three right ones, so the inherited
// pyramids are 1 and 4 here, not 0 and 1 as in the two-frame handler.
ImageTuple JNLTBufferHandler::pyramidBufferForInput(int i) const
{
    std::string const* names[6] = {&_kDataPyramidLeftTm1,  &_kDataPyramidLeft,  &_kDataPyramidLeftTp1,
                                   &_kDataPyramidRightTm1, &_kDataPyramidRight, &_kDataPyramidRightTp1};
    // The range is tested before the array is read, so an index outside 0 to 5 gives an empty
    // tuple.
    return i >= 0 && i < 6 ? _manager.getImageTuple(*names[i]) : ImageTuple();
}

// Uses the same order as pyramidBufferForInput(), so one index selects a frame's data and mask
// buffers alike. The mask pyramids are allocated only when the last allocation asked for masks.
ImageTuple JNLTBufferHandler::pyramidBufferForMask(int i) const
{
    std::string const* names[6] = {&_kMaskPyramidLeftTm1,  &_kMaskPyramidLeft,  &_kMaskPyramidLeftTp1,
                                   &_kMaskPyramidRightTm1, &_kMaskPyramidRight, &_kMaskPyramidRightTp1};
    return i >= 0 && i < 6 ? _manager.getImageTuple(*names[i]) : ImageTuple();
}

} // namespace KRP::NLTDE
