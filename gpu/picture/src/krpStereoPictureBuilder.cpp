// The stereo picture builder: warp, boundaries, occlusion fill, alpha and edge correction.

#include "picture/krpStereoPictureBuilder.h"

#include "picture/krpImageWarper.h"
#include "picture/krpManagedBlur.h"
#include "picture/krpOcclusionEstimator.h"

#include "krpScratchImage.h"
#include "krpStereoKernels.h"

#include "matching/krpColourMatcher.h"
#include "matching/krpGuidedFilter.h"
#include "matching/krpPullPush.h"

#include "imageops/krpArithmetic.h"
#include "imageops/krpColourConversion.h"
#include "imageops/krpMergeAndCopy.h"
#include "imageops/krpMorphology.h"
#include "imageops/krpSetAndMask.h"

#include "krpLaunch.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace KRP::PictureBuilder {

namespace {

using KRP::Common::Detail::KernelLaunch;
using KRP::Common::Detail::Require;
using KRP::Image::Image;
using KRP::Utils::BufferManagement::BufferManagedImage;
using KRP::Utils::BufferManagement::BufferManager;
using Scratch = Detail::ScratchImage;
using KRP::Common::Direction;

// The zone of the occlusion fill from the original: the boundaries dilated by this many pixels.
constexpr int kFillBoundaryDilation = 5;
// The edge zone reaches this many pixels beyond the adjust value.
constexpr float kZoneMargin = 3.0f;
// The expand-foreground fill: its own grow and feather, whatever the builder's.
constexpr float kExpandAdjust = 0.0f;
constexpr float kExpandFeather = 1.5f;
constexpr int kGuidedFilterRadius = 8;
// Pull-push always runs with these flags.
constexpr KRP::CodeGen::Flags kPullPushFlags = 19;

// An empty image fails this test too, so each argument checked with it in process is also known to
// hold pixels.
bool IsFloat(Image const& image, int channels)
{
    return !image.isEmpty() && image.type() == KRP::Pixel::kDataFloat && image.channels() == channels;
}

void DilateAll(Image const& source, Image const& destination, int radius)
{
    KRP::Common::Dilate(source, destination, radius, true, true, true, true);
}

// The radius of the edge zone: trunc(adjust + 3), never negative (a shrink of more than 3 pixels leaves the
// zone the region itself).
int ZoneRadius(float adjust)
{
    // The check has to come before the cast below: converting NaN, an infinity or a value beyond
    // the range of int to int is undefined.
    Require(std::isfinite(adjust) && std::fabs(adjust) < 1e6f, "the edge adjustment is a finite number of pixels");
    // An adjust of 1.7 gives trunc(4.7) = 4; an adjust of -5 gives -2, which is raised to 0.
    return std::max(0, static_cast<int>(adjust + kZoneMargin));
}

} // namespace

// The modes are only stored here. The process overload that takes plain images checks their ranges
// at each call; the one that takes managed images does not, so its caller must pass modes that are
// already valid.
StereoPictureBuilder::StereoPictureBuilder(BufferManager& manager, bool firstFlag, OcclusionHandling handling,
                                           CorrectionType correction, bool secondFlag, KRP::CodeGen::Flags flags)
    : _manager(manager),
      _firstFlag(firstFlag),
      _occlusionHandling(handling),
      _correctionType(correction),
      _secondFlag(secondFlag),
      _flags(flags)
{
    Detail::RegisterStereoKernels();
}

// Rebuilds one view by warping the other. _viewUsed decides which picture is warped, which one
// serves as the original to match, and which two disparity channels are the vectors. The work is
// done on a scratch result by the overload below, and output is written once, by the final copy.
void StereoPictureBuilder::process(Image const& first, Image const& second, Image const& disparity,
                                   Image const& occlusion, Image& output, Image const* cleanPlate)
{
    Require(IsFloat(first, 4) && IsFloat(second, 4), "the pictures have four float channels");
    Require(IsFloat(disparity, 4), "the disparity has four float channels");
    Require(IsFloat(occlusion, 1), "the occlusion mask has one float channel");
    Require(IsFloat(output, 4), "the rebuilt view has four float channels");
    // All working images take their bounds from the disparity, so these three must lie on one
    // pixel grid. The two pictures are not held to it here.
    Require(occlusion.bounds() == disparity.bounds() && output.bounds() == disparity.bounds(),
            "the disparity, the occlusion mask and the rebuilt view have the same bounds");
    // The intersection equals the view's bounds only when the plate contains them: a plate over
    // columns 0 to 120 covers a view over 0 to 100, one over 10 to 120 does not.
    Require(cleanPlate == nullptr || (IsFloat(*cleanPlate, 4) && cleanPlate->bounds().intersect(output.bounds()) == output.bounds()),
            "the clean plate has four float channels and covers the rebuilt view");
    // The test relies on these two enumerators being the lowest and the highest; a value added
    // outside them would be refused. The correction type below is tested in the same way.
    Require(_occlusionHandling >= kUseOriginal && _occlusionHandling <= kNoOcclusionFill,
            "the occlusion handling is one of its four values");
    Require(_correctionType >= kMatchOriginal && _correctionType <= kNoCorrection,
            "the correction type is one of its three values");
    Require(_viewUsed == kRebuildSecond || _viewUsed == kRebuildFirst, "the view used is 0 or 1");

    // Must run before the first scratch image is made, because _oneChannel and _twoChannels are
    // used just below.
    setInfos(disparity.bounds());

    BufferManagedImage disparityHandle(_manager, disparity);
    // The occlusion mask in a scratch image, samples that are not numbers counting as occluded (a NaN would
    // spread through the blurred mattes) and the others held to 0 to 1 (a huge value would overflow them to
    // infinities, and their differences to NaN, over the whole picture).
    Scratch occlusionHandle(_manager, _oneChannel);
    {
        // The caller's mask is managed only for the length of this block; everything afterwards
        // works on the copy, so the cleaning below never changes the caller's image.
        BufferManagedImage const given(_manager, occlusion);
        KRP::Common::Copy(given.get(), occlusionHandle.get());
    }
    // Replacing comes before clamping, since a clamp need not turn a NaN into a number. After both
    // steps NaN reads 1, 2.5 reads 1 and -0.2 reads 0.
    KRP::Common::ReplaceInvalidValues(occlusionHandle.get(), 1.0f);
    KRP::Common::Clamp(occlusionHandle.get(), occlusionHandle.get(), 0.0f, 1.0f);
    Scratch result(_manager, output.info());
    // Declared at this level so that the managed plate outlives the call below, which receives a
    // pointer to it.
    std::optional<BufferManagedImage> plate;
    if (cleanPlate != nullptr) {
        plate.emplace(_manager, *cleanPlate);
    }

    bool const view1 = _viewUsed == kRebuildFirst;
    Scratch vectors(_manager, _twoChannels);
    // Rebuilding the second view reads channels 0 and 1, rebuilding the first reads 2 and 3. They
    // are the x and y offsets added to an output pixel's position to find its sample in the warped
    // picture.
    int const x = view1 ? 2 : 0;
    KRP::Common::CopyChannel(disparityHandle.get(), vectors.get(), x, 0);
    KRP::Common::CopyChannel(disparityHandle.get(), vectors.get(), x + 1, 1);
    // The vectors now have their own copy, so the disparity can leave the device before the
    // pictures are needed there.
    disparityHandle.unloadFromTargetDevice();
    BufferManagedImage original(_manager, view1 ? first : second);
    // The original starts off the device; the steps that read it load it themselves and unload it
    // afterwards.
    original.unloadFromTargetDevice();
    BufferManagedImage warpSource(_manager, view1 ? second : first);

    process(warpSource, original, vectors, occlusionHandle, result, plate ? &*plate : nullptr);
    output.copyFrom(result.get());
}

// Works on output in stages: the plain warp, then the occlusion fill in place, then the edge
// correction, which replaces it. The alpha is computed between fill and correction but stored
// last.
void StereoPictureBuilder::process(BufferManagedImage& warpSource, BufferManagedImage& original,
                                   BufferManagedImage& vectors, BufferManagedImage& occlusion,
                                   BufferManagedImage& output, BufferManagedImage* cleanPlate)
{
    // The sizes are taken again from the vectors, so this overload does not depend on having been
    // reached through the other one.
    setInfos(vectors.get().bounds());
    bool const view1 = _viewUsed == kRebuildFirst;
    warp(warpSource.get(), vectors.get(), output.get());

    Scratch boundaries(_manager, _oneChannel);
    getBoundaries(vectors.get(), boundaries.get(), view1);

    Scratch result(_manager, _fourChannels);
    fillOcclusions(warpSource, original, vectors, occlusion, output, cleanPlate, boundaries.get(), result.get(),
                   view1);

    Scratch alpha(_manager, _oneChannel);
    // The alpha is made now because the steps below overwrite both of its inputs: the boundaries
    // may be multiplied in place, and the view is replaced by the corrected one.
    makeAlpha(output.get(), boundaries.get(), occlusion.get(), alpha.get());

    if (_correctionType != kNoCorrection) {
        // In these two pairings the fill and the correction draw on the same source, either the
        // original or the rewarped foreground. Only then are the boundaries combined with the
        // occlusion mask before the correction.
        if ((_occlusionHandling == kUseOriginal && _correctionType == kMatchOriginal) ||
            (_occlusionHandling == kExpandForeground && _correctionType == kMatchForeground)) {
            KRP::Common::MultiplyByMatte(boundaries.get(), occlusion.get(), boundaries.get(), true);
        }
        original.loadToTargetDevice();
        correctEdges(warpSource.get(), original.get(), output.get(), vectors.get(), boundaries.get(), occlusion.get(),
                     result.get(), view1, _adjustEdges, _featherEdges, _correctionType, false);
        original.unloadFromTargetDevice();
        // correctEdges still reads the current view in its last merge, so it writes to a separate
        // image that is copied back here.
        KRP::Common::Copy(result.get(), output.get());
    }
    // This has to be last, as the copy above replaces all four channels, including the alpha.
    KRP::Common::CopyChannel(alpha.get(), output.get(), 0, 3);
}

void StereoPictureBuilder::setInfos(Zelkor::Math::Rect<int> const& bounds)
{
    _oneChannel = KRP::Image::Info{bounds, 1, KRP::Pixel::kDataFloat};
    _twoChannels = KRP::Image::Info{bounds, 2, KRP::Pixel::kDataFloat};
    _fourChannels = KRP::Image::Info{bounds, 4, KRP::Pixel::kDataFloat};
}

// Changes the occluded pixels of output in place. The result image is only working space, written
// by the first two cases. On return the warp source, vectors and occlusion mask are on the device
// again wherever a case unloaded them, because the later steps read them.
void StereoPictureBuilder::fillOcclusions(BufferManagedImage& warpSource, BufferManagedImage& original,
                                          BufferManagedImage& vectors, BufferManagedImage& occlusion,
                                          BufferManagedImage& output, BufferManagedImage* cleanPlate,
                                          Image const& boundaries, Image const& result, bool view1) const
{
    switch (_occlusionHandling) {
    case kUseOriginal: {
        // The colour matching does not read the warp source, so it makes room on the device and
        // returns before the case ends.
        warpSource.unloadFromTargetDevice();
        Scratch excluded(_manager, _oneChannel);
        DilateAll(boundaries, excluded.get(), kFillBoundaryDilation);
        // A pixel is excluded when it is occluded or near a boundary: the maximum of 0.3 and 1 is
        // 1. This must happen before the occlusion mask is unloaded below.
        KRP::Common::Max(occlusion.get(), excluded.get(), excluded.get());
        vectors.unloadFromTargetDevice();
        occlusion.unloadFromTargetDevice();
        original.loadToTargetDevice();
        matchColours(original.get(), output.get(), excluded.get(), result);
        original.unloadFromTargetDevice();
        occlusion.loadToTargetDevice();
        Scratch matte(_manager, _oneChannel);
        // The matcher has filled the whole of result; this blurred mask confines it to the
        // occluded areas and makes the transition gradual.
        ManagedGaussianBlur(_manager, occlusion.get(), matte.get(), _matteBlur);
        KRP::Common::MattedMergeUnsafe(result, output.get(), matte.get(), output.get());
        warpSource.loadToTargetDevice();
        vectors.loadToTargetDevice();
        break;
    }
    case kExpandForeground: {
        Scratch region(_manager, _oneChannel);
        KRP::Common::Copy(occlusion.get(), region.get());
        original.loadToTargetDevice();
        // The fill is the edge correction run with the occlusion mask as its region. An adjust of
        // 0 gives a zone radius of trunc(0 + 3) = 3. With the last argument true the matte is not
        // read, so passing the region twice has no effect.
        correctEdges(warpSource.get(), original.get(), output.get(), vectors.get(), region.get(), region.get(), result,
                     view1, kExpandAdjust, kExpandFeather, kMatchForeground, true);
        original.unloadFromTargetDevice();
        KRP::Common::Copy(result, output.get());
        break;
    }
    // Without a clean plate this case does nothing, and the occluded pixels keep what the warp
    // gave them.
    case kUseCleanPlate:
        if (cleanPlate != nullptr) {
            occlusion.loadToTargetDevice();
            Scratch matte(_manager, _oneChannel);
            ManagedGaussianBlur(_manager, occlusion.get(), matte.get(), _matteBlur);
            cleanPlate->loadToTargetDevice();
            KRP::Common::MattedMergeUnsafe(cleanPlate->get(), output.get(), matte.get(), output.get());
        }
        break;
    case kNoOcclusionFill:
        break;
    }
}

// Builds the alpha from the edge matte, the occlusion matte or both. With both, each pixel takes
// the larger: 0.4 and 0.7 give 0.7. With neither, it starts from the view's own alpha.
void StereoPictureBuilder::makeAlpha(Image const& output, Image const& boundaries, Image const& occlusion,
                                     Image const& alpha) const
{
    // Needed when only the occlusions are requested: the maximum below reads alpha before anything
    // else has written it.
    KRP::Common::Zero(alpha);
    if (_outputEdgesToAlpha) {
        ManagedGrowAndFeather(_manager, boundaries, alpha, _adjustEdges, _featherEdges);
    }
    if (_outputOcclusionsToAlpha) {
        Scratch blurred(_manager, _oneChannel);
        // Uses the same blur amount as the fill, so the alpha shows the occlusion matte that the
        // original and clean plate fills merge with.
        ManagedGaussianBlur(_manager, occlusion, blurred.get(), _matteBlur);
        KRP::Common::Max(alpha, blurred.get(), alpha);
    }
    if (!_outputEdgesToAlpha && !_outputOcclusionsToAlpha) {
        KRP::Common::CopyChannel(output, alpha, 3, 0);
        KRP::Common::SetMasked(alpha, occlusion, 0.0f, false);
    }
}

// Uses two masks made from the region: a wide zone, where the view is warped again with vectors
// spread from the zone's rim, and a feathered soft matte, which blends the corrected pixels into
// the current view. The result must not be the same image as current, which is read until the
// final merge.
void StereoPictureBuilder::correctEdges(Image const& warpSource, Image const& original, Image const& current,
                                        Image const& vectors, Image const& region, Image const& matte,
                                        Image const& result, bool view1, float adjust, float feather,
                                        CorrectionType correction, bool dilateRegionOnly) const
{
    int const radius = ZoneRadius(adjust);
    Scratch soft(_manager, region);
    Scratch zone(_manager, region);
    if (correction == kMatchForeground || dilateRegionOnly) {
        DilateAll(region, zone.get(), radius);
    } else {
        // Here soft is only a temporary for the weighted region. The call after this branch
        // overwrites it with the real soft matte, made from the unweighted region, so the zone
        // must be finished first.
        KRP::Common::MultiplyByMatte(region, matte, soft.get(), true);
        DilateAll(soft.get(), zone.get(), radius);
    }
    ManagedGrowAndFeather(_manager, region, soft.get(), adjust, feather);

    Scratch expanded(_manager, vectors);
    // The expanded vectors cover the whole image, not just the zone, which is why the merge after
    // the warp puts the current view back outside it.
    expandVectors(vectors, zone.get(), expanded.get(), view1);
    Scratch rewarped(_manager, current);
    warp(warpSource, expanded.get(), rewarped.get());
    // The vectors have served their purpose once the view is rewarped, so they are given up before
    // the filter needs its own working images.
    expanded.clear();
    KRP::Common::MattedMergeUnsafe(rewarped.get(), current, zone.get(), rewarped.get());

    switch (correction) {
    case kMatchForeground:
        KRP::Common::MattedMergeUnsafe(rewarped.get(), current, soft.get(), result);
        break;
    case kMatchOriginal: {
        // The original is converted into a scratch image: the caller's picture is never written.
        Scratch guide(_manager, original.info());
        KRP::Common::RGBToLAB(original, guide.get());
        // Converted in place, which is allowed because rewarped is a scratch image. Input and
        // guide must both be in LAB, since the filter works channel by channel.
        KRP::Common::RGBToLAB(rewarped.get(), rewarped.get());
        // Damaged samples (NaN or infinite) read as 0 in the filter, whose box sums would carry them over the
        // whole view; the damaged pixels of the warp stay damaged through the merge below.
        KRP::Common::ReplaceInvalidValues(guide.get(), 0.0f);
        KRP::Common::ReplaceInvalidValues(rewarped.get(), 0.0f);
        KRP::GuidedFilter::GuidedFilter filter(_manager, kGuidedFilterRadius, _epsilon,
                                               KRP::GuidedFilter::kPerChannelGuide, _flags);
        filter.setTiled(true);
        // The rewarped view is filtered with the original as guide, so the output follows the
        // original's edges while keeping the local colours of the rewarp.
        filter.process(rewarped.get(), guide.get(), result);
        KRP::Common::LABToRGB(result, result);
        // Comes after the conversion back to RGB because current is in RGB.
        KRP::Common::MattedMergeUnsafe(result, current, soft.get(), result);
        break;
    }
    // Leaves result unwritten. Neither caller gets here: process skips the correction for this
    // value, and the fill passes kMatchForeground.
    case kNoCorrection:
        break;
    }
}

// Makes four candidate fields, one for each side of the region, and keeps the most foreground
// vector at each pixel. Three comparisons reduce the four to one.
void StereoPictureBuilder::expandVectors(Image const& vectors, Image const& region, Image const& output,
                                         bool view1) const
{
    PullPush filler(_manager, kPullPushFlags);
    Scratch contour(_manager, region);
    Scratch side(_manager, vectors.info());
    // One side of the region: its inner contour's vectors spread over the whole image.
    auto const spreadFrom = [&](Direction direction, Image const& into) {
        KRP::Common::InnerContour(region, contour.get(), direction);
        filler.process(vectors, contour.get(), into);
    };
    // The first candidate goes straight into output, as there is nothing yet to compare it with;
    // the others pass through side, which is reused.
    spreadFrom(Direction::GrowLeft, output);
    spreadFrom(Direction::GrowUp, side.get());
    // Output is both an input and the destination, so the kernel must read each pixel only at the
    // position it writes.
    mostForegroundDisparities(output, side.get(), output, view1);
    for (Direction const direction : {Direction::GrowRight, Direction::GrowDown}) {
        spreadFrom(direction, side.get());
        mostForegroundDisparities(output, side.get(), output, view1);
    }
}

void StereoPictureBuilder::mostForegroundDisparities(Image const& a, Image const& b, Image const& output,
                                                     bool view1) const
{
    Require(IsFloat(a, 2) && IsFloat(b, 2) && IsFloat(output, 2), "the disparity fields have two float channels");
    KernelLaunch launch(KRP::Kernels::krpMostForegroundDisparities_rpp, Detail::kMostForegroundKernel,
                        {&a, &b, &output}, _flags);
    launch.set("view1", view1);
    launch.run();
}

// The lat-long warp wraps sample columns around the frame: with a width of 4096, column 4100 reads
// 4 and column -3 reads 4093. The plain warp repeats the edge pixels instead. In both, a pixel
// whose vector is not finite becomes 0 in every channel.
void StereoPictureBuilder::warp(Image const& source, Image const& vectors, Image const& output) const
{
    ImageWarper const warper(_flags);
    if (_latLong) {
        warper.processLatLong(source, vectors, output, _latLongFormat);
    } else {
        warper.process(source, vectors, output);
    }
}

// The boundaries are found from the vectors alone, so they follow changes in disparity and not
// edges in the picture's colours.
void StereoPictureBuilder::getBoundaries(Image const& vectors, Image const& output, bool view1) const
{
    OcclusionEstimator const estimator(_manager, _flags);
    estimator.processWithDisparityGradient(vectors, output, 1.0f, view1, true, true, true, 0.0f);
}

void StereoPictureBuilder::matchColours(Image const& original, Image const& target, Image const& excluded,
                                        Image const& result) const
{
    // The colour matcher with its default settings, everywhere (a mask of ones), without an edge area.
    Scratch everywhere(_manager, _oneChannel);
    KRP::Common::Set(everywhere.get(), 1.0f);
    Scratch noEdges(_manager, _oneChannel);
    KRP::Common::Zero(noEdges.get());
    KRP::ColourMatcher::ColourMatcher const matcher(_manager, _flags);
    // The result covers the whole view, excluded pixels included; restricting it to the occlusions
    // is left to the merge in fillOcclusions.
    matcher.process(original, target, everywhere.get(), excluded, noEdges.get(), result);
}

} // namespace KRP::PictureBuilder
