// The colour-matcher toolkit: checks at the entry, then image operations or one kernel launch.

#include "matching/krpColourMatcherToolkit.h"

#include "krpColourMatcherKernels.h"

#include "imageops/krpArithmetic.h"
#include "imageops/krpColourConversion.h"
#include "imageops/krpMergeAndCopy.h"
#include "imageops/krpReductions.h"

#include <initializer_list>

namespace KRP::ColourMatcher {

namespace {

using KRP::Image::Image;
using Rect = Zelkor::Math::Rect<int>;
using namespace KRP::Matching::Detail;

void RequireFloatImages(std::initializer_list<Image const*> images)
{
    for (Image const* image : images) {
        Require(!image->isEmpty(), "the toolkit's images are not empty");
        Require(image->type() == KRP::Pixel::kDataFloat, "the toolkit's images hold float samples");
    }
}

// Only widths and heights are compared, so images at different offsets still match: bounds {0, 0,
// 64, 32} and {10, 10, 74, 42} have one size here, although RequireAlike, which compares whole
// bounds, would refuse them.
bool SameSize(Image const& a, Image const& b)
{
    return a.bounds().width() == b.bounds().width() && a.bounds().height() == b.bounds().height();
}

// Images of one size and one channel count (a per-pixel operation's operands).
void RequireAlike(std::initializer_list<Image const*> images)
{
    // The list must name at least one image, because the first one is dereferenced as the
    // reference for the others.
    RequireFloatImages(images);
    Image const& first = **images.begin();
    for (Image const* image : images) {
        Require(image->bounds() == first.bounds() && image->channels() == first.channels(),
                "the images of a per-pixel toolkit operation have one bounds and one channel count");
    }
}

// A block statistic's full-resolution images (one size) and its block image of size b over them.
void RequireBlocks(std::initializer_list<Image const*> full, Image const& blocks, int b)
{
    RequireFloatImages(full);
    RequireFloatImages({&blocks});
    Require(b >= 1, "the block size is at least 1");
    Image const& first = **full.begin();
    for (Image const* image : full) {
        Require(SameSize(*image, first), "the full-resolution images of a block statistic have one size");
    }
    // One grid serves the whole list, since the images have just been shown to agree in size. For
    // 100 x 60 pixels and b = 16 the block image must be 13 x 8. Only its size is checked: its
    // origin is free, and the channel count is left to the callers that need it.
    Rect const grid = ColourMatcherToolkit::getBlockImageSize(first.bounds(), b);
    Require(blocks.bounds().width() == grid.width() && blocks.bounds().height() == grid.height(),
            "the block image has the block grid's size for the block size");
}

// Lift and gain that leave a channel unchanged where a statistic is not a number.
void GuardLiftAndGain(Zelkor::Vector3f& lift, Zelkor::Vector3f& gain)
{
    // Lift and gain are reset together, since the lift was derived from the gain and neither makes
    // sense alone. The channels are independent: a variance of B that is NaN in channel 1 makes
    // that channel's gain and lift NaN and turns them into 1 and 0, while channels 0 and 2 keep
    // their correction.
    for (int c = 0; c < 3; ++c) {
        if (!Finite(lift[c]) || !Finite(gain[c])) {
            lift[c] = 0.0f;
            gain[c] = 1.0f;
        }
    }
}

} // namespace

ColourMatcherToolkit::ColourMatcherToolkit(KRP::Utils::BufferManagement::BufferManager& manager,
                                           KRP::CodeGen::Flags flags)
    : _manager(manager), _flags(flags)
{
}

// The format steers rescaleBlocks, CountPixelsInBlocks, localMaskedMean and localMaskedSD;
// localMean and localSD take no notice of it. An invalid format returns those four to their flat
// kernels. Keep the setting unchanged between steps that build on each other, such as a masked
// mean and the deviation taken around it.
void ColourMatcherToolkit::setLatLong(KRP::LatLong::Format const& format)
{
    _latLong = format;
    _latLongValid = format.isValid();
}

// The colours are copied first and then converted in place through XYZ, so lab is both operand and
// result of the two conversions and no scratch image is needed. The XYZ step cannot be left out or
// moved, because XYZToLAB expects what RGBToXYZ leaves in lab.
void ColourMatcherToolkit::RGBToWorkingColourSpace(Image const& rgb, Image const& lab) const
{
    KRP::Common::CopyChannelRange(rgb, lab, 0, 2);
    KRP::Common::RGBToXYZ(lab, lab);
    KRP::Common::XYZToLAB(lab, lab);
}

// Undoes RGBToWorkingColourSpace by taking its steps in reverse order, again working in place in
// the destination after the copy.
void ColourMatcherToolkit::WorkingColourSpaceToRGB(Image const& lab, Image const& rgb) const
{
    KRP::Common::CopyChannelRange(lab, rgb, 0, 2);
    KRP::Common::LABToXYZ(rgb, rgb);
    KRP::Common::XYZToRGB(rgb, rgb);
}

// Blocks are b pixels wide but lie b / 2 apart, so neighbouring windows overlap by about half. The
// count is rounded up so that a remainder still gets a block: with b = 16 the step is 8, and a
// width of 100 gives 12.5, hence 13 blocks. With b = 1 the block image is twice as wide and high
// as the full image. The result starts at the origin wherever bounds lies.
Rect ColourMatcherToolkit::getBlockImageSize(Rect const& bounds, int b)
{
    Require(b >= 1, "the block size is at least 1");
    float const step = static_cast<float>(b) * 0.5f;
    return Rect{0, 0, static_cast<int>(std::ceil(static_cast<float>(bounds.width()) / step)),
                static_cast<int>(std::ceil(static_cast<float>(bounds.height()) / step))};
}

// The block image first receives the pixel counts and is then thresholded in place against the
// minimum, so the counts themselves are gone afterwards. Call CountPixelsInBlocks directly when
// they are needed.
void ColourMatcherToolkit::ValidBlockBasedOnPixelCount(Image const& valid, Image const& blocks, int b,
                                                       int minimum) const
{
    CountPixelsInBlocks(valid, blocks, b);
    KRP::Common::Threshold(blocks, blocks, static_cast<float>(minimum), true);
}

// Moves the masked mean and deviation of a onto those of b, channel by channel. Only statistics
// are taken from b, so b may differ from a in size; a and out must be alike because they are
// corrected pixel by pixel.
void ColourMatcherToolkit::matchMeanAndVariance(Image const& a, Image const& maskA, Image const& b,
                                                Image const& maskB, Image const& out) const
{
    RequireAlike({&a, &out});
    RequireFloatImages({&maskA, &b, &maskB});
    Zelkor::Vector3f meanA, varianceA, meanB, varianceB;
    getMaskedMeanAndVariance(a, maskA, meanA, varianceA);
    getMaskedMeanAndVariance(b, maskB, meanB, varianceB);
    Zelkor::Vector3f gain, lift;
    for (int c = 0; c < 3; ++c) {
        // A nearly constant channel has no spread to stretch, and dividing by its tiny deviation
        // would give a huge gain, so it is only shifted. Otherwise the gain is the ratio of the
        // deviations: variances 4 and 9 give 3 / 2 = 1.5, while 1 and 25 would give 5 and are
        // limited to 2.
        gain[c] = std::fabs(varianceA[c]) < Detail::kMinimumVariance
                      ? 1.0f
                      : std::clamp(std::sqrt(varianceB[c]) / std::sqrt(varianceA[c]), -2.0f, 2.0f);
        // The lift uses the gain after limiting, so the mean of a still lands on the mean of b
        // when the spread cannot be matched fully. With means 10 and 20 and gain 1.5 the lift is
        // 5, and 1.5 * 10 + 5 = 20.
        lift[c] = meanB[c] - gain[c] * meanA[c];
    }
    // A negative or NaN variance yields a NaN here through the square root, so this must come
    // before the values are applied.
    GuardLiftAndGain(lift, gain);
    applyLiftAndGain(a, out, lift, gain);
}

// The variance is taken around the mean passed to it, which is why the mean is computed first. The
// reductions return four components, and the fourth is dropped.
void ColourMatcherToolkit::getMeanAndVariance(Image const& image, Zelkor::Vector3f& mean,
                                              Zelkor::Vector3f& variance) const
{
    Zelkor::Vector4f const m = KRP::Common::Mean(image);
    Zelkor::Vector4f const v = KRP::Common::Variance(image, m);
    mean = m.head<3>();
    variance = v.head<3>();
}

// Mean and variance must use the same mask, since the variance is measured around the masked mean.
void ColourMatcherToolkit::getMaskedMeanAndVariance(Image const& image, Image const& mask, Zelkor::Vector3f& mean,
                                                    Zelkor::Vector3f& variance) const
{
    Zelkor::Vector4f const m = KRP::Common::MaskedMean(image, mask);
    Zelkor::Vector4f const v = KRP::Common::MaskedVariance(image, mask, m);
    mean = m.head<3>();
    variance = v.head<3>();
}

Zelkor::Vector4f ColourMatcherToolkit::minElements(Zelkor::Vector4f const& a, Zelkor::Vector4f const& b)
{
    return a.cwiseMin(b);
}

void ColourMatcherToolkit::combineMasks(Image const& a, Image const& b, Image const& out) const
{
    RequireAlike({&a, &b, &out});
    // Each method that launches a kernel registers the kernels first, so none of them relies on
    // another having been called earlier.
    Detail::RegisterColourMatcherKernels();
    KernelLaunch(Kernels::krpCombineMasksKernel_rpp, "krpCombineMasksKernel", {&a, &b, &out}, _flags).run();
}

void ColourMatcherToolkit::applyLocalLiftAndGain(Image const& src, Image const& lift, Image const& gain,
                                                 Image const& out) const
{
    RequireAlike({&src, &out});
    RequireFloatImages({&lift, &gain});
    // Block-sized lift and gain do not pass this check; they have to go through rescaleBlocks
    // first to reach the bounds of src.
    Require(lift.bounds() == src.bounds() && gain.bounds() == src.bounds(),
            "the local lift and gain have the bounds of the image they correct");
    // A fourth channel needs no lift or gain: a four-channel source asks for three channels in
    // each, a one-channel source for one.
    int const colours = std::min(3, src.channels());
    Require(lift.channels() >= colours && gain.channels() >= colours,
            "the local lift and gain have a channel for every colour channel");
    Detail::RegisterColourMatcherKernels();
    KernelLaunch(Kernels::krpApplyLocalLiftAndGainKernel_rpp, "krpApplyLocalLiftAndGainKernel",
                 {&src, &lift, &gain, &out}, _flags)
        .run();
}

// The four images pass the same check in any order, so a swapped candidate and current would not
// be noticed here.
void ColourMatcherToolkit::chooseClosest(Image const& candidate, Image const& current, Image const& reference,
                                         Image const& out) const
{
    RequireAlike({&candidate, &current, &reference, &out});
    Detail::RegisterColourMatcherKernels();
    KernelLaunch(Kernels::krpChooseClosestKernel_rpp, "krpChooseClosestKernel",
                 {&candidate, &current, &reference, &out}, _flags)
        .run();
}

void ColourMatcherToolkit::chooseBestResult(Image const& a, Image const& b, Image const& c, Image const& d,
                                            Image const& e, Image const& f) const
{
    RequireAlike({&a, &b, &c, &d, &e, &f});
    Detail::RegisterColourMatcherKernels();
    KernelLaunch(Kernels::krpChooseBestResultKernel_rpp, "krpChooseBestResultKernel", {&a, &b, &c, &d, &e, &f},
                 _flags)
        .run();
}

// Lift and gain come out at the resolution of the statistics, because all six images must share
// bounds and channel count. When the statistics are block images, the results need rescaleBlocks
// before applyLocalLiftAndGain can take them.
void ColourMatcherToolkit::calculateLocalLiftAndGain(Image const& meanS, Image const& sdS, Image const& meanT,
                                                     Image const& sdT, Image const& lift, Image const& gain) const
{
    RequireAlike({&meanS, &sdS, &meanT, &sdT, &lift, &gain});
    Detail::RegisterColourMatcherKernels();
    KernelLaunch(Kernels::krpCalculateLocalLiftAndGainKernel_rpp, "krpCalculateLocalLiftAndGainKernel",
                 {&meanS, &sdS, &meanT, &sdT, &lift, &gain}, _flags)
        .run();
}

void ColourMatcherToolkit::localMean(Image const& src, Image const& dst, int b) const
{
    RequireBlocks({&src}, dst, b);
    Detail::RegisterColourMatcherKernels();
    KernelLaunch launch(Kernels::krpLocalMeanKernel_rpp, "krpLocalMeanKernel", {&src, &dst}, _flags);
    launch.set("b", b);
    // The launch covers the bounds of the block image, not those of the source: one result for
    // each block, whose window the kernel finds from b.
    launch.run(dst.bounds());
}

// The mean must come from localMean for the same src and b. The check sees only bounds and channel
// count, so means of another image on the same grid would be accepted and give wrong deviations.
void ColourMatcherToolkit::localSD(Image const& src, Image const& mean, Image const& dst, int b) const
{
    RequireBlocks({&src}, dst, b);
    RequireAlike({&mean, &dst});
    Detail::RegisterColourMatcherKernels();
    KernelLaunch launch(Kernels::krpLocalSDKernel_rpp, "krpLocalSDKernel", {&src, &mean, &dst}, _flags);
    launch.set("b", b);
    launch.run(dst.bounds());
}

// One lift and gain serve the whole image, in contrast to applyLocalLiftAndGain. Three values of
// each are handed over, so a fourth channel has none of its own.
void ColourMatcherToolkit::applyLiftAndGain(Image const& src, Image const& dst, Zelkor::Vector3f const& lift,
                                            Zelkor::Vector3f const& gain) const
{
    RequireAlike({&src, &dst});
    Detail::RegisterColourMatcherKernels();
    KernelLaunch launch(Kernels::krpApplyLiftAndGainKernel_rpp, "krpApplyLiftAndGainKernel", {&src, &dst}, _flags);
    launch.set("lift", Float3{lift[0], lift[1], lift[2]});
    launch.set("gain", Float3{gain[0], gain[1], gain[2]});
    launch.run();
}

// No block size is passed or checked; the scale follows from the sizes of the two images. The full
// image must therefore have the extent that the blocks were computed over, or the block centres
// shift.
void ColourMatcherToolkit::rescaleBlocks(Image const& blocks, Image const& full) const
{
    RequireFloatImages({&blocks, &full});
    Require(blocks.channels() == full.channels(), "the block image and the full image have one channel count");
    Detail::RegisterColourMatcherKernels();
    if (_latLongValid) {
        KernelLaunch launch(Kernels::krpRescaleBlocksLatLongKernel_rpp, "krpRescaleBlocksLatLongKernel",
                            {&blocks, &full}, _flags);
        launch.set("format", Int2{_latLong.getWidth(), _latLong.getHeight()});
        launch.run();
        return;
    }
    KernelLaunch(Kernels::krpRescaleBlocksKernel_rpp, "krpRescaleBlocksKernel", {&blocks, &full}, _flags).run();
}

void ColourMatcherToolkit::CountPixelsInBlocks(Image const& valid, Image const& counts, int b) const
{
    RequireBlocks({&valid}, counts, b);
    Detail::RegisterColourMatcherKernels();
    // The counts are launched with the common filter flags rather than the flags given to the
    // constructor.
    CodeGen::Flags const flags = KRP::Common::Detail::kFilterFlags;
    if (_latLongValid) {
        KernelLaunch launch(Kernels::krpCountPixelsInBlockLatLongKernel_rpp, "krpCountPixelsInBlockLatLongKernel",
                            {&valid, &counts}, flags);
        launch.set("b", b);
        launch.set("format", Int2{_latLong.getWidth(), _latLong.getHeight()});
        launch.run(counts.bounds());
        return;
    }
    KernelLaunch launch(Kernels::krpCountPixelsInBlockKernel_rpp, "krpCountPixelsInBlockKernel", {&valid, &counts},
                        flags);
    launch.set("b", b);
    launch.run(counts.bounds());
}

void ColourMatcherToolkit::localMaskedMean(Image const& src, Image const& valid, Image const& dst, int b) const
{
    RequireBlocks({&src, &valid}, dst, b);
    // RequireBlocks compares sizes only, so the channel count is checked here. The valid image is
    // left out on purpose of the call: it may have a different channel count from the source.
    Require(dst.channels() == src.channels(), "the block means have the source's channel count");
    Detail::RegisterColourMatcherKernels();
    bool const ll = _latLongValid;
    KernelLaunch launch(ll ? Kernels::krpLocalMaskedMeanLatLongKernel_rpp : Kernels::krpLocalMaskedMeanKernel_rpp,
                        ll ? "krpLocalMaskedMeanLatLongKernel" : "krpLocalMaskedMeanKernel", {&src, &valid, &dst},
                        _flags);
    launch.set("b", b);
    // The format is a parameter of the lat-long variant, so it is set only when that kernel was
    // chosen above.
    if (ll) {
        launch.set("format", Int2{_latLong.getWidth(), _latLong.getHeight()});
    }
    launch.run(dst.bounds());
}

// The mean lies on the block grid and must be the result of localMaskedMean for the same source,
// valid image, block size and lat-long setting. Nothing here can tell a mean taken with another
// mask or weighting from the right one.
void ColourMatcherToolkit::localMaskedSD(Image const& src, Image const& mean, Image const& valid, Image const& dst,
                                         int b) const
{
    RequireBlocks({&src, &valid}, dst, b);
    RequireAlike({&mean, &dst});
    Require(dst.channels() == src.channels(), "the block deviations have the source's channel count");
    Detail::RegisterColourMatcherKernels();
    bool const ll = _latLongValid;
    KernelLaunch launch(ll ? Kernels::krpLocalMaskedSDLatLongKernel_rpp : Kernels::krpLocalMaskedSDKernel_rpp,
                        ll ? "krpLocalMaskedSDLatLongKernel" : "krpLocalMaskedSDKernel", {&src, &mean, &valid, &dst},
                        _flags);
    launch.set("b", b);
    if (ll) {
        launch.set("format", Int2{_latLong.getWidth(), _latLong.getHeight()});
    }
    launch.run(dst.bounds());
}

} // namespace KRP::ColourMatcher
