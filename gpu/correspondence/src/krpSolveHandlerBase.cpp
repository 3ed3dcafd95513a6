// The frame formatting, upsampling and median filtering around a correspondence solve.

#include "correspondence/krpSolveHandlerBase.h"

#include "correspondence/krpImageRescaling.h"
#include "correspondence/krpSolverSupportFilters.h"

#include "krpSolverLaunch.h"

#include "bridge/krpBufferManagedImage.h"

#include "imageops/krpArithmetic.h"
#include "imageops/krpBlur.h"
#include "imageops/krpColourConversion.h"
#include "imageops/krpMergeAndCopy.h"
#include "imageops/krpSetAndMask.h"

#include "core/zkDeviceMemory.h"
#include "core/zkThrow.h"

#include <algorithm>
#include <cmath>

namespace KRP::NLTDE {

using KRP::Image::Image;
using KRP::Utils::BufferManagement::BufferManagedImage;
using Rect = Zelkor::Math::Rect<int>;

// Keys of the image tuples in the buffer manager. The steps of a solve hand their images to each
// other under these names, so a step that reads a tuple must come after the one that adds it.
char const* const SolveHandlerBase::_gFrames = "frames";
char const* const SolveHandlerBase::_gMasks = "masks";
char const* const SolveHandlerBase::_gFullResolutionFrames = "fullResolutionFrames";
char const* const SolveHandlerBase::_gFullResolutionMasks = "fullResolutionMasks";
char const* const SolveHandlerBase::_gVectors = "vectors";
char const* const SolveHandlerBase::kFilteredVectors = "filteredVectors";

namespace {

// Lower end of the target width; it is also the smallest width that
// inputFormatCompatibleWithSolver accepts.
constexpr int kMinimumSolverWidth = 64;
// A set of this many frames marks a solve over three times, which changes only the progress
// reports in solveAtTargetWidth.
constexpr int kFramesOverThreeTimes = 6;
constexpr int kMaximumSolverWidth = 1024;

// Shared by the stored frames, the vector fields and the blur's scratch image, so that they all
// have one layout.
KRP::Image::LayoutSpec const kStandardLayout{KRP::Image::kPlanar, 1, 0};

} // namespace

SolveHandlerBase::SolveHandlerBase(KRP::Utils::BufferManagement::BufferManager& manager,
                                   std::vector<NLTDE_Energy> const& energies,
                                   std::vector<NLTDE_SolverSetUp> const& setUps, KRP::CodeGen::Flags codeGenFlags)
    : _manager(manager), _energies(energies), _setUps(setUps), _codeGenFlags(codeGenFlags)
{
}

SolveHandlerBase::~SolveHandlerBase() = default;

// The final fields at full resolution. They hold results only after solveAtTargetWidth has
// allocated and filled them.
ImageTuple const& SolveHandlerBase::getVectors() const
{
    return _manager.getImageTuple(_gVectors);
}

// Scales the width, capped at 1024, by detail, rounds to the nearest integer and clamps to
// 64..1024. A width of 1920 at 0.5 gives 512; a width of 100 at 0.5 gives 50, raised to 64. The
// result can exceed a small input's width, which formatFrames treats as no reduction.
int SolveHandlerBase::vectorDetailToTargetWidth(int width, float detail)
{
    float const base = width > kMaximumSolverWidth - 1 ? static_cast<float>(kMaximumSolverWidth)
                                                       : static_cast<float>(width);
    float const scaled = std::floor(detail * base + 0.5f);
    // A NaN detail (never from the knob's range) falls to the smallest width.
    if (!(scaled > kMinimumSolverWidth)) {
        return kMinimumSolverWidth;
    }
    // Tested before the cast, because converting a float too large for an int is undefined.
    if (scaled >= kMaximumSolverWidth) {
        return kMaximumSolverWidth;
    }
    return static_cast<int>(scaled);
}

// Needs at least 64 columns, 9 rows and a height of 0.15 times the width: 640 x 100 passes, 640 x
// 90 does not. The width test comes first and keeps the division away from zero.
bool SolveHandlerBase::inputFormatCompatibleWithSolver(Rect const& rect)
{
    int const w = rect.width();
    int const h = rect.height();
    return w > 63 && h > 8 && static_cast<float>(h) / static_cast<float>(w) >= 0.15f;
}

Rect SolveHandlerBase::getFramesSize() const
{
    ImageTuple const& frames = _manager.getImageTuple(_gFrames);
    // An empty rectangle fails the format test above, so a solve without frames ends in zero
    // fields.
    return frames.empty() ? Rect{} : frames.frameSize();
}

// Moving an image to the device it is already on may return the same pixels. With privateCopy set,
// such an image is duplicated, so that writes to the result cannot reach the caller's image.
Image SolveHandlerBase::onCurrentDevice(Image const& image, bool privateCopy) const
{
    Image moved = image.distributeTo(_manager.getCurrentDevice());
    if (privateCopy && moved.sharesPixelsWith(image)) {
        Image copy = image.makeLike(_manager.getCurrentDevice());
        copy.copyFrom(image);
        return copy;
    }
    return moved;
}

Image SolveHandlerBase::sRGBOnCurrentDevice(Image const& image) const
{
    Image const moved = image.distributeTo(_manager.getCurrentDevice());
    // An image that received its own pixels in the move can be converted in place; a shared one
    // must not be, as that would alter the caller's input.
    if (!moved.sharesPixelsWith(image)) {
        KRP::Common::RGBToSRGB(moved, moved);
        return moved;
    }
    // Converted straight into the private copy: one pass over the pixels instead of a copy and a conversion.
    Image converted = image.makeLike(_manager.getCurrentDevice());
    KRP::Common::RGBToSRGB(moved, converted);
    return converted;
}

// Stores every image under name at the target size, and the first two of each set under
// fullResolutionName at full size. The size and type of the first image apply to all stored ones.
// Without images no tuple is added.
void SolveHandlerBase::formatFrames(std::vector<Image> const& images, std::string const& name,
                                    std::string const& fullResolutionName, int targetWidth, int framesPerSet,
                                    bool convert)
{
    if (images.empty()) {
        return;
    }
    ZK_ASSERT(framesPerSet > 0);
    Rect const full = images[0].bounds();
    int const fullWidth = full.width();
    // Frames are only ever reduced: a target at or above the full width keeps the original size.
    bool const reduce = targetWidth < fullWidth;
    Rect reduced = full;
    if (reduce) {
        float const s = static_cast<float>(targetWidth) / static_cast<float>(fullWidth);
        // Rounded up, so a partly covered last row or column is kept: 2048 x 1102 at a target of
        // 512 has s = 0.25 and becomes 512 x 276.
        reduced.r = static_cast<int>(std::ceil(static_cast<float>(full.r) * s));
        reduced.t = static_cast<int>(std::ceil(static_cast<float>(full.t) * s));
    }
    int const count = static_cast<int>(images.size());
    _manager.addImageTuple(name, count,
                           KRP::Image::Info{reduced, images[0].channels(), images[0].type()}, kStandardLayout, 0,
                           Zelkor::Device::kBufferMemoryDomain);
    // Two slots per set: 12 images in sets of 6 need 4.
    _manager.addImageTuple(fullResolutionName, 2 * count / framesPerSet);

    ImageReformatter const reformatter(_codeGenFlags);
    // On the CPU the stored frames must never be the caller's pixels (the solver writes luma into alpha).
    bool const copyOnCPU = _manager.getCurrentDevice() == _manager.getCPUDevice();
    // Starts at the last full resolution slot and counts down with the loop: for 12 images in sets
    // of 6, images 7, 6, 1 and 0 go to slots 3, 2, 1 and 0.
    int m = 2 * (count / framesPerSet) - 1;
    // The backward order is essential. Images that are not among the first two of their set borrow
    // slot 0 on their way to the reduced size, and image 0 comes last to put its own pixels there.
    for (int i = count - 1; i >= 0; --i) {
        Image const& image = images[static_cast<std::size_t>(i)];
        bool const current = i % framesPerSet <= 1;
        // No resampling needed: the same stored image serves both tuples. An image whose size
        // differs from the first one's takes the other branch even when nothing is reduced.
        if (!reduce && image.bounds().width() == full.width() && image.bounds().height() == full.height()) {
            Image const stored = convert ? sRGBOnCurrentDevice(image) : onCurrentDevice(image, copyOnCPU);
            _manager.setImageInImageTuple(name, stored, i);
            if (current) {
                _manager.setImageInImageTuple(fullResolutionName, stored, m--);
            }
        } else {
            int const k = current ? m-- : 0;
            // No private copy here, since the reformatter writes to the image under name and only
            // reads this one.
            Image const stored = convert ? sRGBOnCurrentDevice(image) : onCurrentDevice(image, false);
            _manager.setImageInImageTuple(fullResolutionName, stored, k);
            reformatter.process(_manager.getImageTuple(fullResolutionName)[k], _manager.getImageTuple(name)[i]);
        }
    }
}

// Both tuples hold two fields of two channels at full resolution: kFilteredVectors takes the
// fields before the median filter, _gVectors the filtered result.
void SolveHandlerBase::allocateVectorsAndAuxiliaryBuffers(Rect const& rect)
{
    KRP::Image::Info const field{rect, 2, KRP::Pixel::kDataFloat};
    _manager.addImageTuple(_gVectors, 2, field, kStandardLayout, 0, Zelkor::Device::kBufferMemoryDomain);
    _manager.addImageTuple(kFilteredVectors, 2, field, kStandardLayout, 0, Zelkor::Device::kBufferMemoryDomain);
}

// Blurs each image of a tuple in place through one scratch image, sized after the first; this
// relies on all of them having the same size. An empty tuple, as when there are no masks, is left
// alone.
void SolveHandlerBase::blurFrames(std::string const& name, float sigma)
{
    ImageTuple const& tuple = _manager.getImageTuple(name);
    if (tuple.empty()) {
        return;
    }
    BufferManagedImage const scratch(_manager, tuple[0].info(), kStandardLayout, 0,
                                     Zelkor::Device::kBufferMemoryDomain);
    for (int i = 0; i < static_cast<int>(tuple.size()); ++i) {
        Image const& element = _manager.getImageTuple(name)[i];
        KRP::Common::GaussianBlur(element, scratch.get(), element, sigma);
    }
}

// Runs one set from input to final fields: store and reduce the frames, call solve on the reduced
// grid, bring its fields to full resolution in the copies, then median filter those into the
// vectors.
void SolveHandlerBase::solveAtTargetWidth(std::vector<Image> const& frames, std::vector<Image> const& masks,
                                          int targetWidth, int framesPerSet, bool masksToSRGB,
                                          Zelkor::Base::Progress* progress, ReducedSolve const& solve)
{
    // Exactly one set, so the full resolution tuples below have the two entries 0 and 1.
    ZK_ASSERT(frames.size() == static_cast<std::size_t>(framesPerSet));
    ZK_ASSERT(masks.empty() || masks.size() == frames.size());
    bool const threeTimes = framesPerSet == kFramesOverThreeTimes;
    int const width = frames[0].bounds().width();
    Zelkor::Base::reportProgress(progress, 0.0f, nullptr);

    // Allocated before the format test, so that there are fields to set to zero when the frames
    // are rejected.
    allocateVectorsAndAuxiliaryBuffers(frames[0].bounds());
    formatFrames(masks, _gMasks, _gFullResolutionMasks, targetWidth, framesPerSet, masksToSRGB);
    blurFrames(_gMasks, kMaskBlurSigma);
    formatFrames(frames, _gFrames, _gFullResolutionFrames, targetWidth, framesPerSet, convertsInputsToSRGB());

    Rect const region = getFramesSize();
    ImageTuple const vectors = getVectors();
    if (!inputFormatCompatibleWithSolver(region)) {
        SetToZero(vectors);
        return; // the caller reports completion
    }
    bool const withMasks = !masks.empty();
    ImageTuple const fullFrames = _manager.getImageTuple(_gFullResolutionFrames);
    ImageTuple const fullMasks = _manager.getImageTuple(_gFullResolutionMasks);
    // These point into the local tuple fullMasks, which must therefore live until the upsampling
    // is done.
    Image const* const guideMask0 = withMasks ? &fullMasks.at(0) : nullptr;
    Image const* const guideMask1 = withMasks ? &fullMasks.at(1) : nullptr;

    if (threeTimes) {
        Zelkor::Base::reportProgress(progress, 0.1f, nullptr);
    }
    // Maps the solver's own 0..1 onto 0.1..0.9 of the whole; solve gets a null pointer when the
    // caller wants no progress.
    Zelkor::Base::Progress subProgress(progress, 0.1f, 0.9f);
    auto const [field0, field1] = solve(region, withMasks, progress != nullptr ? &subProgress : nullptr);
    if (!threeTimes) {
        Zelkor::Base::reportProgress(progress, 0.9f, nullptr);
    }
    // Without the second field, only field0 is upsampled and filtered, and the second output is
    // set to zero at the end.
    bool const second = _secondFieldAtFullResolution;
    int const count = second ? 2 : 1;
    ImageTuple const copies = _manager.getImageTuple(kFilteredVectors);
    if (targetWidth < width) {
        // The first view's field lies on the second view's grid, and the other way round.
        upsampleLayers({field0, field1}, {fullFrames.at(1), fullFrames.at(0)}, {guideMask1, guideMask0}, copies,
                       count);
        Zelkor::Base::reportProgress(progress, 0.95f, nullptr);
    } else {
        // At full width the offsets already have the right scale. They still go through the
        // copies, because the median filter reads from there in both cases.
        KRP::Common::Copy(field0, copies.at(0));
        if (second) {
            KRP::Common::Copy(field1, copies.at(1));
        }
    }
    medianFiltering(copies, vectors, count);
    if (!second) {
        KRP::Common::Zero(vectors.at(1));
    }
}

namespace {

// A field's offsets, in pixels of its reduced grid, scaled to the pixels of its guide's grid.
void ScaleToGuideWidth(Image const& lowResolution, Image const& guide)
{
    // A field 512 wide under a guide 2048 wide gives 4, so an offset of 1.5 becomes 6. The field
    // is changed in place, so this may run only once per field.
    float const ratio =
        static_cast<float>(guide.bounds().width()) / static_cast<float>(lowResolution.bounds().width());
    KRP::Common::ConstMultiply(lowResolution, lowResolution, ratio);
}

// The joint bilateral upsampler of a set-up, which brings fields to full resolution.
KRP::BilateralFilter::JointBilateralUpsampler UpsamplerOf(NLTDE_SolverSetUp const& setUp, KRP::CodeGen::Flags flags)
{
    return KRP::BilateralFilter::JointBilateralUpsampler(setUp.upsamplerSigmaSpatial, setUp.upsamplerSigmaColour,
                                                         setUp.upsamplerRadius, flags);
}

} // namespace

void SolveHandlerBase::upsampleLayer(Image const& lowResolution, Image const& guide, Image const& output,
                                     Image const* mask)
{
    ScaleToGuideWidth(lowResolution, guide);
    KRP::BilateralFilter::JointBilateralUpsampler upsampler = UpsamplerOf(_setUps.at(0), _codeGenFlags);
    if (mask != nullptr && !mask->isEmpty()) {
        // Fills the output first: pixels the masked upsampler leaves unwritten then keep the
        // bilinear value. Run afterwards, this would overwrite the upsampler's result.
        KRP::Common::Resize2DBilinear(lowResolution, output);
        upsampler.process(lowResolution, guide, output, *mask, lowResolution.bounds(), lowResolution.bounds());
    } else {
        upsampler.process(lowResolution, guide, output);
    }
}

void SolveHandlerBase::upsampleLayers(std::vector<Image> const& lowResolution, std::vector<Image> const& guides,
                                      std::vector<Image const*> const& masks, ImageTuple const& outputs, int count)
{
    // Only the first count masks are looked at, and the list must hold at least that many; null
    // and empty entries count as no mask.
    bool const masked = std::any_of(masks.begin(), masks.begin() + count,
                                    [](Image const* mask) { return mask != nullptr && !mask->isEmpty(); });
    // A single mask sends every field through upsampleLayer, one after the other. That method
    // scales the field itself, so this branch must return before the scaling below.
    if (masked) {
        for (int i = 0; i < count; ++i) {
            auto const k = static_cast<std::size_t>(i);
            upsampleLayer(lowResolution[k], guides[k], outputs.at(i), masks[k]);
        }
        return;
    }
    std::vector<Rect> regions;
    for (int i = 0; i < count; ++i) {
        auto const k = static_cast<std::size_t>(i);
        // Done for whole fields before any strip starts, since the strips read the scaled offsets
        // and several of them share one field.
        ScaleToGuideWidth(lowResolution[k], guides[k]);
        regions.push_back(outputs.at(i).bounds());
    }
    // Pixels whose weights all vanish are left as they are by the upsampler: 0, as in a fresh field.
    Detail::RunStripsOfEach(regions, [&](int i, Rect const& strip) {
        auto const k = static_cast<std::size_t>(i);
        KRP::BilateralFilter::JointBilateralUpsampler upsampler = UpsamplerOf(_setUps.at(0), _codeGenFlags);
        // Clears just this strip; clearing the whole output would wipe strips that have already
        // been finished.
        KRP::Common::Zero(outputs.at(i), strip);
        upsampler.process(lowResolution[k], guides[k], outputs.at(i), strip);
    });
}

// Filters the first count fields from copies into vectors. Source and target are separate images,
// so a strip can read neighbours beyond its edge while other strips are being written. Both need
// the same bounds, as a strip's coordinates are used in each.
void SolveHandlerBase::medianFiltering(ImageTuple const& copies, ImageTuple const& vectors, int count)
{
    std::vector<Rect> regions;
    for (int i = 0; i < count; ++i) {
        regions.push_back(vectors.at(i).bounds());
    }
    // Each strip copied first: the outermost rows and columns, and pixels whose neighbourhood holds no finite
    // sample, keep the copy's values.
    MedianFilter3x3 const median(_codeGenFlags);
    Detail::RunStripsOfEach(regions, [&](int i, Rect const& strip) {
        KRP::Common::CopyROI(copies.at(i), strip, vectors.at(i), strip.x, strip.y);
        median.processFromCopy(vectors.at(i), copies.at(i), strip);
    });
}

} // namespace KRP::NLTDE
