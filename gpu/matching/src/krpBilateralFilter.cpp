// The cross bilateral filter and inpainter: checks at the entry, the distance passes and the tiled fill.

#include "matching/krpBilateralFilter.h"

#include "krpBilateralKernels.h"

#include "bridge/krpBufferManagedImage.h"

#include "imageops/krpArithmetic.h"
#include "imageops/krpMergeAndCopy.h"
#include "imageops/krpSetAndMask.h"

namespace KRP::BilateralFilter {

namespace {

using KRP::Image::Image;
using KRP::Utils::BufferManagement::BufferManagedImage;
using Rect = Zelkor::Math::Rect<int>;
using namespace KRP::Matching::Detail;

// The inpainting kernel runs per tile of this many pixels a side.
constexpr int kInpaintTile = 256;

// Layout of the scratch images that both the inpainter and its distance transform allocate.
KRP::Image::LayoutSpec const kSpec{KRP::Image::kPlanar, 1, 0};

// An image that isEmpty() is refused with the same message as one of another type, so callers need
// no separate test for it.
void RequireFloat(Image const& image, char const* expectation)
{
    Require(!image.isEmpty() && image.type() == KRP::Pixel::kDataFloat, expectation);
}

// The image's copy on the manager's current device, written back into the caller's image by writeBack
// when it is not the same pixels.
void WriteBack(Image const& result, Image const& callers)
{
    if (!result.sharesPixelsWith(callers)) {
        // callers is const, so the copy goes through a temporary Image made from it.
        Image(callers).copyFrom(result);
    }
}

} // namespace

CrossBilateralFilter::CrossBilateralFilter(float spatialSigma, float rangeSigma, int radius, KRP::CodeGen::Flags flags)
    : _spatialSigma(spatialSigma), _rangeSigma(rangeSigma), _radius(radius), _flags(flags)
{
    // The kernel divides by 2 sigma^2, so a sigma of zero would give no usable weight; isfinite
    // turns away NaN and infinity as well.
    Require(std::isfinite(spatialSigma) && spatialSigma > 0.0f && std::isfinite(rangeSigma) && rangeSigma > 0.0f,
            "the cross bilateral filter's sigmas are positive numbers");
    // The window is (2 radius + 1) pixels a side. Radius 0 leaves one tap, the pixel itself with
    // weight exp(0) = 1, so finite samples come out unchanged.
    Require(radius >= 0, "the cross bilateral filter's radius is at least 0");
}

// Each output pixel is the weighted mean of a's samples in the window around it, a tap weighing
// less the farther it lies and the more b differs there from b at the centre. Output pixels
// outside the guide's bounds are not written.
void CrossBilateralFilter::process(Image const& a, Image const& b, Image const& out) const
{
    RequireFloat(a, "the filtered image is a float image");
    RequireFloat(b, "the guide is a float image");
    RequireFloat(out, "the output is a float image");
    // The kernel also cuts its bands to a's bounds, so a pixel that a lacks would silently stay
    // unwritten without this check.
    Require(Covers(a.bounds(), b.bounds().intersect(out.bounds())), "the filtered image covers the filtered region");
    Require(out.channels() == a.channels(), "the output has the filtered image's channel count");
    // Bands read neighbouring pixels of a and b while others write out; shared pixels would mix
    // filtered samples into later sums.
    Require(!out.sharesPixelsWith(a) && !out.sharesPixelsWith(b), "the output shares no pixels with the inputs");
    Detail::RegisterBilateralKernels();
    // The kernel fetches its images by position: 0 is a, 1 is b and 2 is out.
    KernelLaunch launch(Kernels::krpCrossBilateralFilter_rpp, "krpCrossBilateralFilter", {&a, &b, &out}, _flags, &b);
    launch.set("spatialSigma", _spatialSigma);
    launch.set("rangeSigma", _rangeSigma);
    launch.set("radius", _radius);
    Rect const region = b.bounds().intersect(out.bounds());
    if (!region.isEmpty()) {
        launch.run(region);
    }
}

CrossBilateralInpainter::CrossBilateralInpainter(KRP::Utils::BufferManagement::BufferManager& manager,
                                                 Zelkor::Vector3f const& colourSigma, int supportSize,
                                                 KRP::CodeGen::Flags flags)
    : _manager(manager), _colourSigma(colourSigma), _supportSize(supportSize), _flags(flags)
{
    for (int c = 0; c < 3; ++c) {
        Require(std::isfinite(colourSigma[c]) && colourSigma[c] > 0.0f,
                "the inpainter's colour sigmas are positive numbers");
    }
    // Support 0 is allowed but fills nothing: the window then holds just the hole itself, and the
    // output repeats the values.
    Require(supportSize >= 0, "the inpainter's support size is at least 0");
}

CrossBilateralInpainter::CrossBilateralInpainter(KRP::Utils::BufferManagement::BufferManager& manager,
                                                 float colourSigma, int supportSize, KRP::CodeGen::Flags flags)
    : CrossBilateralInpainter(manager, Zelkor::Vector3f::Constant(colourSigma), supportSize, flags)
{
}

// Turns the mask into known pixels, measures each pixel's distance to the nearest one, then runs
// the fill tile by tile. A mask value above kMaskThreshold marks a pixel to fill; other pixels
// keep their value.
void CrossBilateralInpainter::process(Image const& values, Image const& guide, Image const& mask,
                                      Image const& out) const
{
    RequireFloat(values, "the values to inpaint are a float image");
    RequireFloat(guide, "the inpainter's guide is a float image");
    RequireFloat(mask, "the inpainter's mask is a float image");
    RequireFloat(out, "the inpainter's output is a float image");
    Rect const bounds = out.bounds();
    Require(values.bounds() == bounds && guide.bounds() == bounds && mask.bounds() == bounds,
            "the inpainter's values, guide and mask have the output's bounds");
    Require(mask.channels() == 1, "the inpainter's mask has one channel");
    // The kernel gathers its sums in arrays of four channels.
    Require(values.channels() == out.channels() && out.channels() <= 4,
            "the inpainter's output has the values' channel count, at most 4");
    // Holes are rebuilt from values around them, so writing into the inputs would make the result
    // depend on the order in which pixels are filled.
    Require(!out.sharesPixelsWith(values) && !out.sharesPixelsWith(guide) && !out.sharesPixelsWith(mask),
            "the inpainter's output shares no pixels with its inputs");
    if (!out.hasPixels()) {
        return;
    }

    auto const domain = Zelkor::Device::kBufferMemoryDomain;
    BufferManagedImage const known(_manager, mask.info(), kSpec, 0, domain);
    BufferManagedImage const distance(_manager, mask.info(), kSpec, 0, domain);
    BufferManagedImage const v(_manager, values);
    BufferManagedImage const g(_manager, guide);
    BufferManagedImage const m(_manager, mask);
    BufferManagedImage const o(_manager, out);

    // Marks the holes first; the inversion below then leaves 1 at the known pixels, which is what
    // the distance transform expects.
    KRP::Common::Threshold(m.get(), known.get(), kMaskThreshold, true);
    KRP::Common::Invert(known.get(), known.get());
    // Must be complete before the fill, which skips holes farther than twice the support from a
    // known pixel. With support 5 the window's corner (5, 5) is at distance 10, so a hole at
    // distance 11 has no known pixel in reach.
    manhattanDistanceTransform(known.get(), distance.get());

    Detail::RegisterBilateralKernels();
    Image const& d = distance.get();
    // The order is the kernel's, not that of this method's arguments: distance, mask, guide,
    // values, output.
    std::vector<Image const*> const images{&d, &m.get(), &g.get(), &v.get(), &o.get()};
    KernelLaunch launch(Kernels::krpCrossBilateralInpainter_rpp, "krpCrossBilateralInpainter", images,
                        KRP::Common::Detail::kPlainFlags, &d);
    launch.set("colourSigma", Float3{_colourSigma[0], _colourSigma[1], _colourSigma[2]});
    launch.set("supportSize", _supportSize);
    // Taps of the colour pass below this weight are dropped; a hole left without any weight falls
    // back to a purely spatial mean.
    launch.set("minimumWeight", kMinimumWeight);
    // The bound is inclusive to catch the partial last tile: width 600 gives columns 0 to 2, the
    // last one 88 pixels wide. At width 512 column 2 is empty and is skipped below.
    for (int column = 0; column <= bounds.width() / kInpaintTile; ++column) {
        for (int row = 0; row <= bounds.height() / kInpaintTile; ++row) {
            int const x = bounds.x + column * kInpaintTile;
            int const y = bounds.y + row * kInpaintTile;
            Rect const tile = Rect{x, y, x + kInpaintTile, y + kInpaintTile}.intersect(bounds);
            if (!tile.isEmpty()) {
                launch.run(tile);
            }
        }
    }
    WriteBack(o.get(), out);
}

// Repeated relaxation: each pass sets a pixel to the minimum of its own distance and its four
// neighbours' plus 1, reading one buffer and writing the other, until a pass changes nothing.
void CrossBilateralInpainter::manhattanDistanceTransform(Image const& known, Image const& distance) const
{
    RequireFloat(known, "the known pixels are a float image");
    RequireFloat(distance, "the distance image is a float image");
    Require(known.channels() == 1 && distance.channels() == 1, "the known pixels and the distances have one channel");
    Rect const bounds = distance.bounds();
    Require(known.bounds() == bounds, "the known pixels and the distances have the same bounds");
    if (!distance.hasPixels()) {
        return;
    }

    auto const domain = Zelkor::Device::kBufferMemoryDomain;
    BufferManagedImage const a(_manager, known.info(), kSpec, 0, domain);
    BufferManagedImage const b(_manager, known.info(), kSpec, 0, domain);
    BufferManagedImage const k(_manager, known);
    BufferManagedImage const out(_manager, distance);

    // Above every distance inside the image, however large the image.
    float const unreached = static_cast<float>(bounds.width()) + static_cast<float>(bounds.height()) + 1.0f;
    // b = 0 at the known pixels, unreached elsewhere; a (scratch here) holds the known pixels as exactly 0 or 1.
    KRP::Common::Threshold(k.get(), a.get(), 0.5f - std::numeric_limits<float>::epsilon(), true);
    // These zeros are just the merge's source for the known pixels; the first pass covers the full
    // bounds and overwrites them.
    KRP::Common::Set(out.get(), 0.0f);
    KRP::Common::Set(b.get(), unreached);
    KRP::Common::MattedMergeUnsafe(out.get(), b.get(), a.get(), b.get());
    KRP::Common::Set(a.get(), 0.0f);

    Detail::RegisterBilateralKernels();
    Image const& d = out.get();
    // The kernel writes image 0 and reads image 2, so even passes go from b to d and odd ones from
    // d to b.
    std::vector<Image const*> const even{&d, &k.get(), &b.get(), &a.get()};
    std::vector<Image const*> const odd{&b.get(), &a.get(), &d, &k.get()};
    KernelLaunch launch(Kernels::krpManhattanDistanceTransform_rpp, "krpManhattanDistanceTransform", even,
                        KRP::Common::Detail::kPlainFlags, &d);
    // Every pass but the last sets at least one pixel to its final distance, at most width + height - 1 apart
    // from a known pixel: the cap is never the reason to stop on a sound kernel.
    long const maxPasses = static_cast<long>(bounds.width()) + bounds.height() + 1;
    Rect region = bounds;
    long passes = 0;
    while (passes < maxPasses) {
        launch.bind(passes % 2 == 0 ? even : odd);
        launch.run(region);
        ++passes;
        std::int32_t changed = 0;
        // An empty box with inclusive corners, the value the kernel also reports when nothing
        // changed.
        Int4 box{0, 0, -1, -1};
        launch.read("changed", changed);
        launch.read("changedBox", box);
        // Without any known pixel the first pass already ends here, and every distance stays at
        // unreached.
        if (changed <= 0) {
            break;
        }
        // Only neighbours of a changed pixel can change next, so the box grows by one pixel a
        // side, its inclusive end becoming exclusive: changes in columns 10 to 12 give [9, 14).
        // The region must also contain the changed box itself, because the buffer written next
        // still holds the older values there; outside it the two buffers agree.
        region = Rect{std::max(bounds.x, box[0] - 1), std::max(bounds.y, box[1] - 1), std::min(bounds.r, box[2] + 2),
                      std::min(bounds.t, box[3] + 2)};
    }
    if (passes % 2 == 1) {
        KRP::Common::Copy(b.get(), d);
    }
    WriteBack(d, distance);
}

} // namespace KRP::BilateralFilter
