// Merges and copies: launches of the merge and copy kernels.

#include "imageops/krpMergeAndCopy.h"
#include "imageops/krpSetAndMask.h"

#include "krpKernelSources.h"
#include "krpLaunch.h"

#include <algorithm>
#include <array>
#include <climits>
#include <initializer_list>
#include <optional>

namespace KRP::Common {

using namespace Detail;
using KRP::Image::Image;

namespace {

using Int4 = std::array<int, 4>;

// Merges and copies images by launching registered kernels. The functions bind the sources first
// and the destination last, set the scalars by name and then run; Launch is the short form for
// kernels without scalars. The region-of-interest copies do more: they shift the destination so
// that its pixels line up with the region, cut the region to the images involved and return early
// if nothing is left. If source and destination share pixels, they read from a copy made before
// the first write.
void Launch(Compute::ProgramSource const& program, char const* name, ImageList const& images)
{
    KernelLaunch launch(program, name, images, kPlainFlags);
    launch.run();
}

// KernelLaunch::set passes the value's type on to the framework, which checks kind and count, so a
// vector goes over as a plain array of four ints.
Int4 ToArray(Zelkor::Vector4i const& v)
{
    return {v[0], v[1], v[2], v[3]};
}

// Limits a launch to the channels both images have: 4 and 3 give 3.
int SmallerChannelCount(Image const& a, Image const& b)
{
    return static_cast<int>(std::min(static_cast<unsigned>(a.channels()), static_cast<unsigned>(b.channels())));
}

// region cut to each of bounds in turn; nothing when a step finds no overlap (rectangles that only touch do
// not overlap).
std::optional<Box> CutRegion(Box region, std::initializer_list<Box> bounds)
{
    for (Box const& b : bounds) {
        // The missing overlap is reported as nullopt rather than as an empty box because
        // KernelLaunch::run takes an all-zero box to mean the whole image. For x ranges, [0, 10)
        // cut to [5, 20) and then [8, 12) gives [5, 10) and then [8, 10).
        if (!region.overlaps(b)) {
            return std::nullopt;
        }
        region = region.intersect(b);
    }
    return region;
}

// The offset that places region's corner at destination pixel (x, y): (region.x - x, region.y - y).
KRP::Image::Offset PlacementOffset(Box const& region, int x, int y)
{
    // For region.x = 100 and x = 20 the offset is 80, which moves destination column 20 to column
    // 100. The difference of two ints can leave the int range, as with 2000000000 - (-2000000000),
    // so it is taken in 64 bits and checked before it is narrowed.
    long long const dx = static_cast<long long>(region.x) - x;
    long long const dy = static_cast<long long>(region.y) - y;
    Require(dx >= INT_MIN && dx <= INT_MAX && dy >= INT_MIN && dy <= INT_MAX,
            "the placement of a region of interest stays within the integer pixel range");
    return {static_cast<int>(dx), static_cast<int>(dy)};
}

// The image a region-of-interest copy reads: the source itself, or, when the source shares pixels with the
// destination (a copy within one image, whose rows would be read while other bands write them), a copy of
// the source made before anything is written.
Image ReadableSource(Image const& source, Image const& destination)
{
    if (!source.sharesPixelsWith(destination)) {
        return source;
    }
    // The copy has the source's bounds, so a region already cut to the source holds for the copy
    // too.
    Image const copy = MakeImageLike(source);
    Copy(source, copy);
    return copy;
}

} // namespace

void MattedMergeUnsafe(Image const& a, Image const& b, Image const& matte, Image const& destination)
{
    Launch(Kernels::krpMattedMergeKernelUnsafe_rpp, "krpMattedMergeKernelUnsafe", {&a, &b, &matte, &destination});
}

void WeightedAverage(Image const& a, Image const& b, Image const& weightOfA, Image const& weightOfB,
                     Image const& destination)
{
    Launch(Kernels::krpWeightedAverageKernel_rpp, "krpWeightedAverageKernel",
           {&a, &b, &weightOfA, &weightOfB, &destination});
}

void MaskedMergeUnsafe(Image const& a, Image const& b, Image const& mask, Image const& destination,
                       float const& level)
{
    KernelLaunch launch(Kernels::krpMaskedMergeKernelUnsafe_rpp, "krpMaskedMergeKernelUnsafe",
                        {&a, &b, &mask, &destination}, kPlainFlags);
    // The constructor has already bound the images, so the scalar only has to be set before run.
    launch.set("level", level);
    launch.run();
}

// The destination may also be one of the inputs: GrowAndFeather passes the same image as b and
// destination.
void Blend(Image const& a, Image const& b, Image const& destination, float t, bool clampFactor)
{
    KernelLaunch launch(Kernels::blendKernel_rpp, "blendKernel", {&a, &b, &destination}, kPlainFlags);
    launch.set("t", t);
    launch.set("clampFactor", clampFactor);
    launch.run();
}

void CopyClampedEdge(Image const& source, Image const& destination)
{
    Launch(Kernels::krpCopyClampedEdgeKernel_rpp, "krpCopyClampedEdgeKernel", {&source, &destination});
}

void CopyBlackOutside(Image const& source, Image const& destination)
{
    Launch(Kernels::krpCopyBlackOutsideKernel_rpp, "krpCopyBlackOutsideKernel", {&source, &destination});
}

// When the bounds already match, the result is the image itself and shares its pixels, so writing
// to the result then changes the caller's image. Otherwise it is a new image on the same device.
Image CoveringRegion(Image const& image, Zelkor::Math::Rect<int> const& region)
{
    if (image.bounds() == region) {
        return image;
    }
    Image covering(KRP::Image::Info{region, image.channels(), image.type()}, image.device(),
                   KRP::Image::LayoutSpec{KRP::Image::kPlanar, 1, 0}, 0, Zelkor::Device::kBufferMemoryDomain);
    // Zeroing has to come before the copy, or it would wipe the copied pixels. For an image over
    // columns [0, 4) and a region over [0, 6), columns 4 and 5 stay 0.
    Zero(covering);
    covering.copyFrom(image);
    return covering;
}

void CopyReranged(Image const& source, Image const& destination)
{
    Launch(Kernels::krpCopyRerangedKernel_rpp, "krpCopyRerangedKernel", {&source, &destination});
}

void CopyIntersection(Image const& source, Image const& destination)
{
    // The kernel is made before the region is cut, so the images' formats go through the choice of
    // variant even when the images do not overlap and nothing runs.
    KernelLaunch launch(Kernels::krpCopyKernel_rpp, "krpCopyKernel", {&source, &destination}, kPlainFlags);
    std::optional<Box> const region = CutRegion(source.bounds(), {destination.bounds()});
    if (!region) {
        return;
    }
    // Source and destination pixels are matched by coordinates, not by their distance from each
    // image's corner.
    launch.run(*region, SmallerChannelCount(source, destination));
}

void SwizzleCopy(Image const& source, Image const& destination, Zelkor::Vector4i const& swizzle)
{
    KernelLaunch launch(Kernels::krpSwizzleCopyKernel_rpp, "krpSwizzleCopyKernel", {&source, &destination},
                        kPlainFlags);
    launch.set("swizzle", ToArray(swizzle));
    launch.run();
}

void Copy(Image const& source, Image const& destination)
{
    KernelLaunch launch(Kernels::krpCopyKernel_rpp, "krpCopyKernel", {&source, &destination}, kPlainFlags);
    if (source.channels() == destination.channels()) {
        launch.run();
    } else {
        // With unequal channel counts only the leading channels that both images have are
        // iterated. Copying three channels into four therefore leaves the destination's channel 3
        // as it was. Unlike CopyIntersection, the region is the whole destination, not cut to the
        // source.
        launch.run(destination.bounds(), SmallerChannelCount(source, destination));
    }
}

void AssembleCopy(Image const& a, Image const& b, Image const& destination, bool alphaFromSecond)
{
    KernelLaunch launch(Kernels::krpAssembleCopyKernel_rpp, "krpAssembleCopyKernel", {&a, &b, &destination},
                        kPlainFlags);
    launch.set("alphaFromSecond", alphaFromSecond);
    launch.run();
}

void CopyChannelRange(Image const& source, Image const& destination, int first, int last)
{
    KernelLaunch launch(Kernels::krpCopyChannelRangeKernel_rpp, "krpCopyChannelRangeKernel", {&source, &destination},
                        kPlainFlags);
    launch.set("first", first);
    launch.set("last", last);
    launch.run();
}

void CopyChannel(Image const& source, Image const& destination, int from, int to)
{
    KernelLaunch launch(Kernels::krpCopyChannelKernel_rpp, "krpCopyChannelKernel", {&source, &destination},
                        kPlainFlags);
    launch.set("from", from);
    launch.set("to", to);
    launch.run();
}

void ShuffleCopy(Image const& a, Image const& b, Image const& destination, Zelkor::Vector4i const& sources,
                 Zelkor::Vector4i const& channels)
{
    KernelLaunch launch(Kernels::krpShuffleCopyKernel_rpp, "krpShuffleCopyKernel", {&a, &b, &destination},
                        kPlainFlags);
    launch.set("sources", ToArray(sources));
    launch.set("channels", ToArray(channels));
    launch.run();
}

void MaskedCopy(Image const& source, Image const& mask, Image const& destination, bool keepSelected, float level,
                float fill)
{
    KernelLaunch launch(Kernels::krpMaskedCopyKernelUnsafe_rpp, "krpMaskedCopyKernelUnsafe",
                        {&source, &mask, &destination}, kPlainFlags);
    launch.set("keepSelected", keepSelected);
    launch.set("level", level);
    launch.set("fill", fill);
    launch.run();
}

void CopyROI(Image const& source, Zelkor::Math::Rect<int> const& region, Image const& destination, int x, int y)
{
    // placed is the destination under shifted coordinates, so writing to it writes the
    // destination's own pixels. Take region columns [100, 110), x = 20, a source over [0, 105) and
    // a destination over [0, 64). The offset 80 puts placed at [80, 144), the cut is [100, 105),
    // and destination columns 20 to 24 are written.
    Image const placed = destination.translate(PlacementOffset(region, x, y));
    std::optional<Box> const cut = CutRegion(region, {source.bounds(), placed.bounds()});
    if (!cut) {
        return;
    }
    // Done after the cut, so that a call with nothing to copy does not duplicate the source. The
    // sharing test uses the original destination, whose pixels placed refers to.
    Image const from = ReadableSource(source, destination);
    KernelLaunch launch(Kernels::krpCopyKernel_rpp, "krpCopyKernel", {&from, &placed}, kPlainFlags);
    launch.run(*cut);
}

void CopyROIWithMask(Image const& source, Zelkor::Math::Rect<int> const& region, Image const& destination,
                     Image const& mask, int x, int y)
{
    KRP::Image::Offset const offset = PlacementOffset(region, x, y);
    Image const placed = destination.translate(offset);
    // The mask lies in the destination's coordinates, so it moves by the same offset and its pixel
    // (x, y) decides for the region's corner.
    Image const placedMask = mask.translate(offset);
    // The region is cut to the mask as well, so destination pixels beyond the mask's bounds are
    // not visited and keep their values. This differs from the mask kernel, where a pixel outside
    // the mask reads as 0 and is still written.
    std::optional<Box> const cut = CutRegion(region, {source.bounds(), placed.bounds(), placedMask.bounds()});
    if (!cut) {
        return;
    }
    Image const from = ReadableSource(source, destination);
    KernelLaunch launch(Kernels::krpCopyROIWithMaskKernel_rpp, "krpCopyROIWithMaskKernel",
                        {&from, &placedMask, &placed}, kPlainFlags);
    launch.run(*cut);
}

void CopyChannelInROI(Image const& source, Zelkor::Math::Rect<int> const& region, Image const& destination, int from,
                      int to, int x, int y)
{
    Image const placed = destination.translate(PlacementOffset(region, x, y));
    std::optional<Box> const cut = CutRegion(region, {source.bounds(), placed.bounds()});
    if (!cut) {
        return;
    }
    Image const readable = ReadableSource(source, destination);
    KernelLaunch launch(Kernels::krpCopyChannelKernel_rpp, "krpCopyChannelKernel", {&readable, &placed}, kPlainFlags);
    // from counts channels of the source and to those of the destination. The kernel is the one
    // CopyChannel uses, here limited to the cut region.
    launch.set("from", from);
    launch.set("to", to);
    launch.run(*cut);
}

} // namespace KRP::Common
