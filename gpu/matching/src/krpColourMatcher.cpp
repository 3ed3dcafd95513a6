/*
 * Matches the colours of a source image to those of a target, from statistics of the whole picture
 * or block by block, and blends the result into the source through a mask. The entry point for
 * plain images checks its arguments, copies them and calls the managed-image overloads, which
 * choose a road by _colourMatchingType and apply the mask last. Both local roads split off fine
 * detail, match the smooth remainder in the toolkit's working colour space, optionally rebuild the
 * correction in occluded and edge areas, and end in finish(), which limits and filters the update
 * and returns the detail. Some steps convert their inputs in place and back again, so the order of
 * conversions matters.
 */
#include "matching/krpColourMatcher.h"

#include "matching/krpBilateralFilter.h"
#include "matching/krpEdgeDetect.h"
#include "matching/krpGuidedFilter.h"
#include "matching/krpPullPush.h"

#include "krpPullPushRequire.h"

#include "fft/krpConvolutionHelper.h"
#include "imageops/krpImageOps.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>

namespace KRP::ColourMatcher {

namespace {

using KRP::Image::Image;
using KRP::PictureBuilder::Detail::Require;
using KRP::Utils::BufferManagement::BufferManagedImage;
using KRP::Utils::BufferManagement::BufferManager;

constexpr KRP::CodeGen::Flags kPullPushFlags = 19;
// An exclusion value above this makes a pixel unusable for the statistics, so even a slightly soft
// mask or occlusion edge is left out of them; see validMask().
constexpr float kExcludedLevel = 1e-4f;
constexpr float kDetailEpsilon = 1e-7f;
constexpr int kDenoiseRadius = 3;
// Convolution filters of at least this half-size go through the Fourier transform.
constexpr int kFourierThreshold = 3;
// The limit kernel and the CPU images in limitUpdate() use this layout too, not just the scratch
// images.
KRP::Image::LayoutSpec const kScratchSpec{KRP::Image::kPlanar, 1, 0};

// A standard scratch image of the manager: on its current device, planar, buffer memory.
class Scratch : public BufferManagedImage {
public:
    Scratch(BufferManager& manager, KRP::Image::Info const& info)
        : BufferManagedImage(manager, info, kScratchSpec, 0, Zelkor::Device::kBufferMemoryDomain)
    {
    }
    Scratch(BufferManager& manager, Zelkor::Math::Rect<int> const& bounds, int channels)
        : Scratch(manager, KRP::Image::Info(bounds, channels, KRP::Pixel::kDataFloat))
    {
    }
};

KRP::Image::Info WithChannels(Image const& like, int channels)
{
    return {like.bounds(), channels, KRP::Pixel::kDataFloat};
}

bool IsFloat(Image const& image, int minimumChannels)
{
    return !image.isEmpty() && image.type() == KRP::Pixel::kDataFloat && image.channels() >= minimumChannels;
}

// Maps the noise level to the guided filter's epsilon on a logarithmic scale: level 0 gives 1e-8,
// 0.2 gives 1e-7 and 1 gives 1e-3. Each step of 0.2 is a factor of ten.
float DenoiseEpsilon(float noiseLevel)
{
    return std::pow(10.0f, 5.0f * noiseLevel - 8.0f);
}

} // namespace

ColourMatcher::ColourMatcher(BufferManager& manager, KRP::CodeGen::Flags flags)
    : _manager(manager), _flags(flags), _toolkit(manager, flags)
{
    // limitUpdate() reads the kernel without checking for it, so it has to exist from construction
    // on.
    makeGaussianKernel();
}

void ColourMatcher::setLimitScale(float sigma)
{
    _limitScale = sigma;
    makeGaussianKernel();
}

void ColourMatcher::setLatLong(KRP::LatLong::Format const& format)
{
    _latLong = format;
    // The cached validity also changes the block sizes: getBlockSizes() extends its upper end when
    // the format is valid.
    _latLongValid = format.isValid();
    _toolkit.setLatLong(format);
}

void ColourMatcher::makeGaussianKernel()
{
    Require(std::isfinite(_limitScale) && _limitScale > 0.0f, "a positive, finite limit scale");
    // The kernel is about three sigmas wide in total, not to each side: a scale of 10 gives 30 x
    // 30 pixels. A scale of 0.2 truncates to 0 and is raised to one pixel.
    int const n = std::max(1, static_cast<int>(3.0f * _limitScale));
    // The kernel lives on the CPU device because limitUpdate() runs its convolution there,
    // whatever device the manager currently uses.
    _limitKernel = Image(KRP::Image::Info({0, 0, n, n}, 1, KRP::Pixel::kDataFloat), *_manager.getCPUDevice(),
                         kScratchSpec, 0, Zelkor::Device::kBufferMemoryDomain);
    KRP::Common::MakeGaussianKernel(_limitKernel, _limitScale);
}

// Returns the sizes that the variable-block road runs in turn, from the block size to the largest
// size. Without samples the list is empty, which that road treats as no correction.
std::vector<int> ColourMatcher::getBlockSizes() const
{
    std::vector<int> sizes;
    if (_samples <= 0) {
        return sizes;
    }
    // A valid lat-long format raises the upper end by a quarter of the block size: block size 40
    // and maximum 100 give 110.
    float const largest = static_cast<float>(_maxBlockSize) + (_latLongValid ? 0.25f * _blockSize : 0.0f);
    float const span = largest - static_cast<float>(_blockSize);
    // Beyond the slider's counts, more samples than the whole sizes between the block size and the largest would
    // only repeat sizes: a script's huge count runs those sizes once each, not for ever.
    constexpr int kSliderSamples = 20;
    // Counts the whole sizes in the span, both ends included: 10 to 40 gives 31, so a request for
    // 1000 samples runs 31. The span is capped before the cast so that the value fits an int.
    int const wholeSizes = span > 0.0f ? static_cast<int>(std::min(span, 1e6f)) + 1 : 1;
    int const n = std::min(_samples, std::max(kSliderSamples, wholeSizes));
    bool const favourSmall = n > 2 && _intervalType == kIntervalFavourSmall;
    // Favouring small sizes makes the gaps grow as 1, 2, 3 and so on times the step, hence the
    // division by their sum n(n-1)/2. From 10 to 40 with four samples the step is 30/6 = 5 and the
    // sizes are 10, 15, 25, 40; even spacing has step 10 and gives 10, 20, 30, 40.
    float const step = favourSmall ? span / (n * (n - 1) / 2) : (n > 1 ? span / (n - 1) : 0.0f);
    int previous = _blockSize;
    for (int i = 0; i < n; ++i) {
        int size;
        // The last size is set directly, so rounding in the earlier steps cannot move the upper
        // end. With a single sample this branch is the one taken, and the result is the largest
        // size rather than the block size.
        if (i == n - 1) {
            size = static_cast<int>(largest);
        } else if (favourSmall) {
            size = static_cast<int>(i * step + previous + 0.5f);
        } else {
            size = i == 0 ? _blockSize : static_cast<int>(previous + step + 0.5f);
        }
        sizes.push_back(size);
        previous = size;
    }
    return sizes;
}

// ---- Entry points ----

void ColourMatcher::process(Image const& source, Image const& target, Image const& mask, Image const& occlusion,
                            Image const& edges, Image const& output) const
{
    Require(IsFloat(source, 4) && source.channels() == 4, "a four-channel float source");
    Require(IsFloat(output, 4) && output.channels() == 4, "a four-channel float output");
    Require(IsFloat(target, 3), "a float target of at least three channels");
    Require(IsFloat(mask, 1) && IsFloat(occlusion, 1) && IsFloat(edges, 1),
            "float mask, occlusion and edge images");
    Require(source.bounds().width() > 0 && source.bounds().height() > 0, "a source that is not empty");
    Require(target.bounds() == source.bounds() && occlusion.bounds() == source.bounds() &&
                edges.bounds() == source.bounds() && output.bounds() == source.bounds(),
            "source, target, occlusion, edges and output of the same bounds");
    // The mask alone may cover less than the source. Pixels outside it count as mask 0, both in
    // the statistics and in the final merge.
    Require(mask.bounds().x >= source.bounds().x && mask.bounds().y >= source.bounds().y &&
                mask.bounds().r <= source.bounds().r && mask.bounds().t <= source.bounds().t,
            "a mask inside the source's bounds");
    Require(_blockSize >= 1 && _maxBlockSize >= 1 && _guidedFilterSize >= 0 && _compensateSupportSize >= 0,
            "positive block sizes and non-negative filter sizes");

    // The steps convert their inputs to Lab in place: they work on copies, whatever device the caller's images
    // lie on and whether or not the manager would share them. Colour samples that are not numbers become 0
    // and count as occluded, so that no filter spreads them; such a mask sample counts as 0, such an
    // occlusion or edge sample as 1.
    auto const copyOf = [&](Image const& image) {
        auto copy = std::make_unique<Scratch>(_manager, image.info());
        copy->get().copyFrom(image);
        return copy;
    };
    auto const s = copyOf(source), t = copyOf(target), o = copyOf(occlusion), m = copyOf(mask), e = copyOf(edges);
    // The occlusion must hold numbers before the loop below takes maxima with it, or an invalid
    // sample could survive the comparison.
    KRP::Common::ReplaceInvalidValues(o->get(), 1.0f);
    KRP::Common::ReplaceInvalidValues(e->get(), 1.0f);
    KRP::Common::ReplaceInvalidValues(m->get(), 0.0f);
    {
        Scratch finite(_manager, occlusion.info());
        for (Image const* image : {&s->get(), &t->get()}) {
            // Detection has to come before the replacement at the end of the loop body, which
            // removes the evidence. The inverted result is 1 where a sample is not a number, and
            // the maximum adds those pixels to the occlusion for source and target alike.
            KRP::Common::DetectValidValues(*image, finite.get());
            KRP::Common::Invert(finite.get(), finite.get());
            KRP::Common::Max(o->get(), finite.get(), o->get());
            KRP::Common::ReplaceInvalidValues(*image, 0.0f);
        }
    }
    Scratch result(_manager, output.info());
    process(*s, *t, *m, *o, *e, result);
    Image destination = output; // a handle on the caller's pixels, wherever they lie
    destination.copyFrom(result.get());
}

// Without an edge image, an all-zero one stands in: it excludes no pixel in validMask() and adds
// nothing of its own to the compensated area.
void ColourMatcher::process(BufferManagedImage& source, BufferManagedImage& target, BufferManagedImage& mask,
                            BufferManagedImage& occlusion, BufferManagedImage& output) const
{
    Scratch edges(_manager, occlusion.get().info());
    KRP::Common::Zero(edges.get());
    process(source, target, mask, occlusion, edges, output);
}

// Works directly on the images given, without the checks and copies of the entry point above. The
// local roads convert the source's pixels in place and back, so a caller must not read them
// meanwhile and gets them back after a round trip through other colour spaces.
void ColourMatcher::process(BufferManagedImage& source, BufferManagedImage& target, BufferManagedImage& mask,
                            BufferManagedImage& occlusion, BufferManagedImage& edges,
                            BufferManagedImage& output) const
{
    switch (_colourMatchingType) {
    case kColourMatchGlobal:
        processGlobal(source.get(), target.get(), mask.get(), occlusion.get(), output.get());
        break;
    case kColourMatchLocal:
        processLocal(source.get(), target.get(), mask.get(), occlusion.get(), edges.get(), output.get());
        break;
    case kColourMatchLocalVariableBlockSize:
        processLocalWithVariableBlockSize(source.get(), target.get(), mask.get(), occlusion.get(), edges.get(),
                                          output.get());
        break;
    case kColourMatchLUT:
    default:
        // Reserved: no correction.
        output.get().copyFrom(source.get());
        break;
    }
    Image const& result = output.get();
    if (mask.get().bounds() == result.bounds()) {
        // Takes the result where the mask is 1 and the source where it is 0. All four channels
        // pass through this merge, so a compensated area written to alpha is weighted by the mask
        // as well.
        KRP::Common::MattedMergeUnsafe(result, source.get(), mask.get(), result);
        return;
    }
    // The merge needs a matte of the result's bounds, so a smaller mask is first placed at its own
    // position in a zero image; outside it the source comes through unchanged.
    Scratch matte(_manager, occlusion.get().info());
    KRP::Common::Zero(matte.get());
    Image const& m = mask.get();
    KRP::Common::CopyROI(m, m.bounds(), matte.get(), m.bounds().x, m.bounds().y);
    KRP::Common::MattedMergeUnsafe(result, source.get(), matte.get(), result);
}

// ---- Roads ----

void ColourMatcher::validMask(Image const& mask, Image const& occlusion, Image const* edges, Image const& valid) const
{
    // The mask may be smaller than the occlusion: placed at its own position into a zero image first.
    if (mask.bounds() == valid.bounds()) {
        // From here to the threshold the image holds exclusion, the opposite of its final meaning,
        // so that the mask's complement, the occlusion and the edges can be joined by maxima.
        KRP::Common::Invert(mask, valid);
    } else {
        KRP::Common::Zero(valid);
        KRP::Common::CopyROI(mask, mask.bounds(), valid, mask.bounds().x, mask.bounds().y);
        KRP::Common::Invert(valid, valid);
    }
    KRP::Common::Max(valid, occlusion, valid);
    if (edges) {
        KRP::Common::Max(valid, *edges, valid);
    }
    // Makes the exclusion binary before the last inversion. A mask of 0.5 gives exclusion 0.5,
    // above the level, so the pixel ends up as 0; a mask of 1 without occlusion or edges ends up
    // as 1.
    KRP::Common::Threshold(valid, valid, kExcludedLevel, true);
    KRP::Common::Invert(valid, valid);
}

// Fits one mean and variance over all valid pixels. Edges are not considered, and finish() is not
// called, so the limit, the guided filter and the detail split do not apply on this road.
void ColourMatcher::processGlobal(Image const& source, Image const& target, Image const& mask,
                                  Image const& occlusion, Image const& output) const
{
    Scratch S(_manager, output.bounds(), 3);
    Scratch T(_manager, output.bounds(), 3);
    Scratch V(_manager, occlusion.info());
    Scratch V3(_manager, output.bounds(), 3);
    _toolkit.RGBToWorkingColourSpace(source, S.get());
    _toolkit.RGBToWorkingColourSpace(target, T.get());
    validMask(mask, occlusion, nullptr, V.get());
    // The matching takes a weight per colour channel, so the single validity channel is repeated
    // three times.
    for (int c = 0; c < 3; ++c) {
        KRP::Common::CopyChannel(V.get(), V3.get(), 0, c);
    }
    _toolkit.matchMeanAndVariance(S.get(), V3.get(), T.get(), V3.get(), T.get());
    _toolkit.WorkingColourSpaceToRGB(T.get(), T.get());
    KRP::Common::CopyChannelRange(T.get(), output, 0, 2);
    KRP::Common::CopyChannel(source, output, 3, 3);
}

// Leaves S and denoised with the smoothed source, T with the smoothed target and noise with what
// smoothing took from the source. The target's own detail is dropped, so it never reaches the
// output.
void ColourMatcher::splitNoise(Image const& source, Image const& target, Image const& S, Image const& T,
                               Image const& denoised, Image const& noise) const
{
    KRP::Common::CopyChannelRange(source, S, 0, 2);
    KRP::Common::CopyChannelRange(target, T, 0, 2);
    computeEdgeAwareDenoised(S, denoised, _preserveHighFreq);
    computeEdgeAwareDenoised(T, T, _preserveHighFreq);
    // S must still hold the unsmoothed source here; the copy on the next line overwrites it.
    KRP::Common::Subtract(S, denoised, noise);
    KRP::Common::Copy(denoised, S);
}

// Matches with one block size. All colour work happens on smoothed images; the unsmoothed source
// and target serve the compensated area and finish().
void ColourMatcher::processLocal(Image const& source, Image const& target, Image const& mask, Image const& occlusion,
                                 Image const& edges, Image const& output) const
{
    Scratch S(_manager, output.bounds(), 3);
    Scratch T(_manager, output.bounds(), 3);
    Scratch V(_manager, occlusion.info());
    Scratch R(_manager, output.bounds(), 3);
    validMask(mask, occlusion, &edges, V.get());
    Scratch HF(_manager, output.bounds(), 3);
    {
        Scratch DN(_manager, output.bounds(), 3);
        splitNoise(source, target, S.get(), T.get(), DN.get(), HF.get());
    }
    // The detail is not needed until finish(), so it gives up its device memory during the block
    // matching.
    HF.unloadFromTargetDevice();

    _toolkit.RGBToWorkingColourSpace(S.get(), S.get());
    _toolkit.RGBToWorkingColourSpace(T.get(), T.get());
    matchBlocks(S.get(), T.get(), V.get(), R.get(), _blockSize, _fillGaps);
    T.clear();

    Scratch CA(_manager, occlusion.info());
    // Zeroed even when compensation is off, because finish() may copy this image into the output's
    // alpha.
    KRP::Common::Zero(CA.get());
    if (_compensate) {
        getCompensatedArea(source, target, occlusion, edges, CA.get());
        compensate(S.get(), R.get(), CA.get(), R.get());
    }
    _toolkit.WorkingColourSpaceToRGB(R.get(), R.get());
    KRP::Common::CopyChannelRange(R.get(), output, 0, 2);
    finish(source, HF.get(), CA.get(), output);
}

// Runs the block matching once for each size and combines the candidates in A, as RGB, by average
// or by a choice per size. Just one candidate and the running result exist at a time, so the
// number of sizes adds time but not memory.
void ColourMatcher::processLocalWithVariableBlockSize(Image const& source, Image const& target, Image const& mask,
                                                      Image const& occlusion, Image const& edges,
                                                      Image const& output) const
{
    Scratch S(_manager, output.bounds(), 3);
    Scratch T(_manager, output.bounds(), 3);
    Scratch V(_manager, occlusion.info());
    Scratch A(_manager, output.bounds(), 3);
    validMask(mask, occlusion, &edges, V.get());
    Scratch HF(_manager, output.bounds(), 3);
    Scratch DN(_manager, output.bounds(), 3);
    splitNoise(source, target, S.get(), T.get(), DN.get(), HF.get());
    // Detail and smoothed source wait off the device while the sizes run; DN returns only for the
    // steps that read it.
    HF.unloadFromTargetDevice();
    DN.unloadFromTargetDevice();
    _toolkit.RGBToWorkingColourSpace(S.get(), S.get());
    _toolkit.RGBToWorkingColourSpace(T.get(), T.get());
    KRP::Common::Set(A.get(), 0.0f);

    std::vector<int> const sizes = getBlockSizes();
    {
        Scratch G(_manager, output.bounds(), 3);
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            // T is needed on the device for the matching and A for the combination, never both at
            // once, so they take turns. Each must be loaded again before its next use.
            T.loadToTargetDevice();
            A.unloadFromTargetDevice();
            matchBlocks(S.get(), T.get(), V.get(), G.get(), sizes[i], _fillGaps);
            A.loadToTargetDevice();
            T.unloadFromTargetDevice();
            _toolkit.WorkingColourSpaceToRGB(G.get(), G.get());
            if (_correctionType == kCorrectionAverage) {
                DN.loadToTargetDevice();
                // Averages corrections rather than colours: with the smoothed source subtracted,
                // corrections of 0.02 and 0.04 sum to 0.06 and later become 0.03. DN is still in
                // RGB, since only S was converted, so it matches G here.
                KRP::Common::Subtract(G.get(), DN.get(), G.get());
                DN.unloadFromTargetDevice();
                KRP::Common::Add(G.get(), A.get(), A.get());
            } else if (i == 0) {
                // The first candidate seeds A; choosing against its initial zeros would let black
                // compete as a candidate.
                KRP::Common::CopyChannelRange(G.get(), A.get(), 0, 2);
            } else if (_correctionType == kCorrectionMinimum) {
                DN.loadToTargetDevice();
                // The reference is the smoothed source, which favours the candidate that changes
                // it least. The other branch compares with the target instead.
                _toolkit.chooseClosest(G.get(), A.get(), DN.get(), A.get());
                DN.unloadFromTargetDevice();
            } else {
                // The caller's target, moved where the candidates are.
                BufferManagedImage const reference(_manager, target);
                Scratch rgb(_manager, output.bounds(), 3);
                KRP::Common::CopyChannelRange(reference.get(), rgb.get(), 0, 2);
                _toolkit.chooseClosest(G.get(), A.get(), rgb.get(), A.get());
            }
        }
    }
    if (_correctionType == kCorrectionAverage) {
        DN.loadToTargetDevice();
        // With no sizes the sum stays zero and the division is skipped, so adding DN yields the
        // smoothed source, the same as in the branch below.
        if (!sizes.empty()) {
            KRP::Common::ConstMultiply(A.get(), A.get(), 1.0f / static_cast<float>(sizes.size()));
        }
        KRP::Common::Add(DN.get(), A.get(), A.get());
    } else if (sizes.empty()) {
        // No block size: no correction.
        DN.loadToTargetDevice();
        KRP::Common::Copy(DN.get(), A.get());
    }
    DN.clear();
    T.clear();

    Scratch CA(_manager, occlusion.info());
    KRP::Common::Zero(CA.get());
    if (_compensate) {
        // compensate() takes differences against S, which is still in the working space, so A has
        // to join it there and return to RGB afterwards.
        _toolkit.RGBToWorkingColourSpace(A.get(), A.get());
        getCompensatedArea(source, target, occlusion, edges, CA.get());
        compensate(S.get(), A.get(), CA.get(), A.get());
        _toolkit.WorkingColourSpaceToRGB(A.get(), A.get());
    }
    KRP::Common::CopyChannelRange(A.get(), output, 0, 2);
    finish(source, HF.get(), CA.get(), output);
}

// Completes a local result whose first three channels are in RGB. Limit and guided filter run
// before the detail is added, so neither of them alters the detail.
void ColourMatcher::finish(Image const& source, Image const& noise, Image const& area, Image const& output) const
{
    KRP::Common::CopyChannel(source, output, 3, 3);
    limitUpdate(source, output);
    guidedFilter(output, source);
    {
        // The local roads moved the detail off the device; wrapping it with the manager brings it
        // to where the output is.
        BufferManagedImage const hf(_manager, noise);
        Scratch R(_manager, output.bounds(), 3);
        KRP::Common::CopyChannelRange(output, R.get(), 0, 2);
        KRP::Common::Add(R.get(), hf.get(), R.get());
        KRP::Common::CopyChannelRange(R.get(), output, 0, 2);
    }
    // The preview takes precedence over the alpha option and replaces the colours by their
    // difference from the source, which can be negative.
    if (_previewCorrection) {
        Scratch correction(_manager, output.info());
        KRP::Common::Subtract(output, source, correction.get());
        KRP::Common::CopyChannelRange(correction.get(), output, 0, 2);
    } else if (_outputCompensatedAreasToAlpha) {
        KRP::Common::CopyChannel(area, output, 0, 3);
    } else {
        // Alpha is copied again because the steps above were given the whole four-channel output.
        KRP::Common::CopyChannel(source, output, 3, 3);
    }
}

// ---- Steps ----

void ColourMatcher::matchBlocks(Image const& S, Image const& T, Image const& valid, Image const& result, int b,
                                bool fillGaps) const
{
    Require(b >= 1, "a block size of at least one pixel");
    // Block positions count from pixel 0, so the images are shifted to the origin. The result is
    // written only through r, which must therefore refer to the same pixels as the caller's image.
    auto const atOrigin = [](Image const& image) {
        return image.translate(-image.bounds().x, -image.bounds().y);
    };
    Image const s = atOrigin(S), t = atOrigin(T), v = atOrigin(valid), r = atOrigin(result);
    auto const grid = ColourMatcherToolkit::getBlockImageSize(r.bounds(), b);
    Scratch W(_manager, grid, 1);
    Scratch mS(_manager, grid, 3), mT(_manager, grid, 3), sS(_manager, grid, 3), sT(_manager, grid, 3);
    Scratch lift(_manager, grid, 3), gain(_manager, grid, 3);

    // W marks the blocks with enough valid pixels, about a quarter of the block: for b = 8 the
    // limit passed is 64/4 - 1 = 15.
    _toolkit.ValidBlockBasedOnPixelCount(v, W.get(), b, b * b / 4 - 1);
    // The means must precede the deviations, which are taken around them. Source and target use
    // the same validity, so both describe the same pixels.
    _toolkit.localMaskedMean(s, v, mS.get(), b);
    _toolkit.localMaskedMean(t, v, mT.get(), b);
    _toolkit.localMaskedSD(s, mS.get(), v, sS.get(), b);
    _toolkit.localMaskedSD(t, mT.get(), v, sT.get(), b);
    _toolkit.calculateLocalLiftAndGain(mS.get(), sS.get(), mT.get(), sT.get(), lift.get(), gain.get());
    // Blocks not marked in W get the neutral pair, lift 0 and gain 1, so that without gap filling
    // their pixels stay as they are.
    KRP::Common::SetMasked(lift.get(), W.get(), 0.0f, true);
    KRP::Common::SetMasked(gain.get(), W.get(), 1.0f, true);
    // Without a single valid block there is nothing to fill from: every block keeps lift 0 and gain 1.
    if (fillGaps && KRP::Common::Sum(W.get())[0] > 0.0f) {
        fillBlockGaps(lift.get(), W.get(), lift.get());
        fillBlockGaps(gain.get(), W.get(), gain.get());
    }
    Scratch fullLift(_manager, r.info()), fullGain(_manager, r.info());
    // Lift and gain are enlarged from one value per block to one per pixel before they are applied
    // to the source.
    _toolkit.rescaleBlocks(lift.get(), fullLift.get());
    _toolkit.rescaleBlocks(gain.get(), fullGain.get());
    _toolkit.applyLocalLiftAndGain(s, fullLift.get(), fullGain.get(), r);
}

// Replaces the values of unmarked blocks by ones spread from the marked blocks, which keep their
// own. The caller ensures that at least one block is marked.
void ColourMatcher::fillBlockGaps(Image const& blocks, Image const& weights, Image const& result) const
{
    // The filled image needs its own storage: the callers pass the same image as blocks and
    // result, and the merge still reads the original values.
    Scratch F(_manager, blocks.info());
    KRP::PictureBuilder::PullPush(_manager, kPullPushFlags).process(blocks, weights, F.get());
    KRP::Common::MattedMergeUnsafe(blocks, F.get(), weights, result);
}

void ColourMatcher::getEdgeMask(Image const& image, Image const& edgeMask) const
{
    Scratch grey(_manager, edgeMask.info());
    // The three colours count equally and the fourth channel has weight 0, so alpha creates no
    // edges.
    KRP::Common::Mono(image, grey.get(), {1.0f / 3.0f, 1.0f / 3.0f, 1.0f / 3.0f, 0.0f}, true);
    KRP::Common::Clamp(grey.get(), grey.get(), 0.0f, 1.0f);
    SobelMagnitude(grey.get(), edgeMask, false, 1.0f);
    // A higher setting lowers the threshold and finds more edges: 0.75 gives 0.25. The floor of
    // 0.01 keeps a setting of 1 from marking every faint gradient.
    KRP::Common::Threshold(edgeMask, edgeMask, std::max(0.01f, 1.0f - _edgeDetect), true);
    KRP::Common::GaussianBlur(edgeMask, edgeMask, 1.0f);
}

// Joins the grown, feathered edges and the blurred occlusion by maximum, then adds edges found in
// the source and the target if detection is on. It reads the images as RGB, so it must run before
// finish() converts the source.
void ColourMatcher::getCompensatedArea(Image const& source, Image const& target, Image const& occlusion,
                                       Image const& edges, Image const& area) const
{
    Scratch blurred(_manager, occlusion.info());
    KRP::Common::GrowAndFeather(edges, area, _edgeAdjust, _compensateFeather);
    KRP::Common::GaussianBlur(occlusion, blurred.get(), _compensateFeather);
    KRP::Common::Max(area, blurred.get(), area);
    if (_edgeDetect > 0.0f) {
        Scratch edgeMask(_manager, occlusion.info());
        getEdgeMask(source, edgeMask.get());
        _toolkit.combineMasks(area, edgeMask.get(), area);
        getEdgeMask(target, edgeMask.get());
        _toolkit.combineMasks(area, edgeMask.get(), area);
    }
}

// Inpaints the correction X - S inside the area, guided by the colours of S, and adds it back to
// S. Working on the difference keeps the source's own structure. S and X must be in the same
// colour space.
void ColourMatcher::compensate(Image const& S, Image const& X, Image const& area, Image const& out) const
{
    // The floor keeps the sigma from reaching zero. The first channel gets the full sigma and the
    // other two about two thirds of it: 3 gives 3, 2.001 and 2.001.
    float const sigma = std::max(_compensateSigma, kMinimumColourSigma);
    KRP::BilateralFilter::CrossBilateralInpainter const inpainter(
        _manager, Zelkor::Vector3f(sigma, 0.667f * sigma, 0.667f * sigma), _compensateSupportSize, _flags);
    Scratch D(_manager, S.info());
    Scratch C(_manager, S.info());
    // X is not read after this line, so out may be the same image, as it is in both callers.
    KRP::Common::Subtract(X, S, D.get());
    inpainter.process(D.get(), S, area, C.get());
    KRP::Common::Add(S, C.get(), out);
}

// Limits how far the update may depart locally from its own wide Gaussian average, so a broad
// colour change passes while local peaks are held. Both images arrive and leave in RGB but are
// converted in place; const covers the handle, not the pixels.
void ColourMatcher::limitUpdate(Image const& source, Image const& result) const
{
    Scratch U(_manager, source.info());
    _toolkit.RGBToWorkingColourSpace(source, source);
    _toolkit.RGBToWorkingColourSpace(result, result);
    KRP::Common::Subtract(result, source, U.get());

    // The Gaussian is wide, so its convolution runs on the CPU through the Fourier transform, over an image at
    // least half the kernel's size (edges replicated) so that the kernel's support fits.
    Compute::Device& cpu = *_manager.getCPUDevice();
    Image const update = U.get().distributeTo(cpu, Zelkor::Device::kBufferMemoryDomain);
    auto const& b = update.bounds();
    // With a 300-pixel kernel the width must be at least 151, so an image 100 pixels wide is
    // padded to 151 and one 200 wide is left alone.
    int const width = std::max(b.width(), _limitKernel.bounds().width() / 2 + 1);
    int const height = std::max(b.height(), _limitKernel.bounds().height() / 2 + 1);
    Image padded = update;
    if (width != b.width() || height != b.height()) {
        padded = Image(KRP::Image::Info({b.x, b.y, b.x + width, b.y + height}, update.channels(), update.type()),
                       cpu, kScratchSpec, 0, Zelkor::Device::kBufferMemoryDomain);
        // Repeating the border pixels, rather than adding zeros, keeps the average near the edges
        // from being drawn towards zero.
        KRP::Common::CopyClampedEdge(update, padded);
    }
    Image const smooth = padded.makeLike(cpu, Zelkor::Device::kBufferMemoryDomain);
    KRP::Convolution::ConvolutionHelper(cpu, _limitKernel, kFourierThreshold).process(padded, smooth);

    BufferManagedImage const wrapped(_manager, smooth);
    std::optional<Scratch> cut;
    if (smooth.bounds() != b) {
        // A padded result is cut back to the original bounds, which the subtraction from U needs.
        cut.emplace(_manager, U.get().info());
        KRP::Common::CopyROI(wrapped.get(), b, cut->get(), b.x, b.y);
    }
    Image const& Ul = cut ? cut->get() : wrapped.get();
    // U holds the local departure from the average while the limit is applied; the average is
    // added back right after.
    KRP::Common::Subtract(U.get(), Ul, U.get());
    limitUpdate(U.get());
    KRP::Common::Add(U.get(), Ul, U.get());
    KRP::Common::Add(U.get(), source, result);
    // The source goes back to RGB because the guided filter, the preview and the final merge read
    // it next.
    _toolkit.WorkingColourSpaceToRGB(source, source);
    _toolkit.WorkingColourSpaceToRGB(result, result);
}

void ColourMatcher::limitUpdate(Image const& difference) const
{
    Scratch lightness(_manager, WithChannels(difference, 1));
    KRP::Common::CopyChannel(difference, lightness.get(), 0, 0);
    // Only the first channel is limited; the other two keep their update. The softness follows the
    // limit: a limit of 10 has a transition of 1.5.
    KRP::Common::SoftThreshold(lightness.get(), lightness.get(), _limitCorrection, 0.15f * _limitCorrection);
    KRP::Common::CopyChannel(lightness.get(), difference, 0, 0);
}

// Filters the result with the source as guide, channel by channel, to bring its edges into line
// with the source's. It uses Lab directly, independent of the toolkit's working space, so both
// images must be in RGB on entry.
void ColourMatcher::guidedFilter(Image const& image, Image const& guide) const
{
    KRP::Common::RGBToLAB(image, image);
    KRP::Common::RGBToLAB(guide, guide);
    KRP::GuidedFilter::GuidedFilter filter(_manager, _guidedFilterSize, kDetailEpsilon,
                                           KRP::GuidedFilter::kPerChannelGuide, _flags);
    filter.setTiled(true);
    filter.process(image, guide, image);
    KRP::Common::LABToRGB(guide, guide);
    KRP::Common::LABToRGB(image, image);
}

// Guides the image by itself, so strong edges survive while weak variation is smoothed; a higher
// noise level smooths more. splitNoise() passes the target as both input and result.
void ColourMatcher::computeEdgeAwareDenoised(Image const& image, Image const& result, float noiseLevel) const
{
    KRP::GuidedFilter::GuidedFilter filter(_manager, kDenoiseRadius, DenoiseEpsilon(noiseLevel),
                                           KRP::GuidedFilter::kPerChannelGuide, _flags);
    filter.setTiled(true);
    filter.process(image, image, result);
}

} // namespace KRP::ColourMatcher
