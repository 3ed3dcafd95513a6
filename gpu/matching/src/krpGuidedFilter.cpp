// The guided filter: the scratch buffers, the tiled and whole-image roads, and the one- and three-guide fits.

#include "matching/krpGuidedFilter.h"

#include "krpGuidedFilterKernels.h"

#include "bridge/krpBufferManagedImage.h"

#include "imageops/krpArithmetic.h"
#include "imageops/krpBlur.h"
#include "imageops/krpMergeAndCopy.h"

#include <limits>
#include <optional>

namespace KRP::GuidedFilter {

namespace {

using KRP::Image::Image;
using KRP::Utils::BufferManagement::BufferManagedImage;
using KRP::Utils::BufferManagement::BufferManager;
using Rect = Zelkor::Math::Rect<int>;
using namespace KRP::Matching::Detail;

KRP::Image::LayoutSpec const kSpec{KRP::Image::kPlanar, 1, 0};

KRP::Image::Info OneChannel(Rect const& bounds)
{
    return KRP::Image::Info(bounds, 1, KRP::Pixel::kDataFloat);
}

// Frees the scratch buffers when a process call ends, by return or by exception.
struct BufferRelease {
    BufferManager& manager;
    ~BufferRelease() { GuidedFilterBuffers::freeBuffers(manager); }
};

// A window of a registered buffer; a window the buffer cannot hold is an error, never a silently empty image.
Image Window(BufferManager& manager, std::string const& name, Rect const& rect)
{
    Image window = manager.getImage(name, rect);
    Require(!window.isEmpty(), "a guided-filter window fits its scratch image");
    return window;
}

// Each image of the tuple is checked, so callers can index any of them without testing for
// emptiness again.
ImageTuple TupleWindow(BufferManager& manager, std::string const& name, Rect const& rect)
{
    ImageTuple tuple = manager.getImageTuple(name, rect);
    for (int i = 0; i < static_cast<int>(tuple.size()); ++i) {
        Require(!tuple[i].isEmpty(), "a guided-filter window fits its scratch image");
    }
    return tuple;
}

// The temporary comes second here, as in BoxBlur, but last in the public callBoxBlur. Source and
// destination may be one image, which the smoothing of the coefficients relies on; the temporary's
// content is lost.
void Box(Image const& source, Image const& temporary, Image const& destination, int radius)
{
    KRP::Common::BoxBlur(source, temporary, destination, radius);
}

// x = a - x, then x limited below by 0 when it is a variance (rounding can make box(I I) - meanI meanI
// slightly negative, which a small epsilon would turn into a huge coefficient).
void Centre(Image const& boxed, Image const& x, bool variance)
{
    KRP::Common::Subtract(boxed, x, x);
    // Only a variance is limited, because a covariance may rightly be negative. If rounding gives
    // box(I I) = 0.0099999 against a squared mean of 0.01, the result of -0.0000001 becomes 0.
    if (variance) {
        KRP::Common::Clamp(x, x, 0.0f, std::numeric_limits<float>::max());
    }
}

bool Covers(Image const& image, Rect const& rect)
{
    return KRP::Matching::Detail::Covers(image.bounds(), rect);
}

} // namespace

// ---- GuidedFilterBuffers ----

void GuidedFilterBuffers::preallocateWorkingBuffers(BufferManager& manager, bool colourGuidance, Rect const& bounds,
                                                    int inputChannels, int guideChannels)
{
    auto const domain = Zelkor::Device::kBufferMemoryDomain;
    // A single guide is enough for the mean and per-channel modes, since they fit one guide at a
    // time even when the guide image has several channels. The guidance tuple itself still holds
    // all guide channels.
    int const guides = colourGuidance ? guideChannels : 1;
    manager.addImageTuple(kInputTuple, inputChannels, OneChannel(bounds), kSpec, 0, domain);
    manager.addImageTuple(kGuidanceTuple, guideChannels, OneChannel(bounds), kSpec, 0, domain);
    manager.addImage(kFiltered, KRP::Image::Info(bounds, inputChannels, KRP::Pixel::kDataFloat), kSpec, 0, domain);
    manager.addImage(kMeanInput, OneChannel(bounds), kSpec, 0, domain);
    manager.addImage(kB, OneChannel(bounds), kSpec, 0, domain);
    manager.addImageTuple(kMeanGuidanceTuple, guides, OneChannel(bounds), kSpec, 0, domain);
    manager.addImageTuple(kCovarianceGuidanceImageTuple, guides, OneChannel(bounds), kSpec, 0, domain);
    manager.addImageTuple(kVarianceGuidanceTuple, colourGuidance ? cumsum(guideChannels) : 1, OneChannel(bounds),
                          kSpec, 0, domain);
    manager.addImageTuple(kATuple, guides, OneChannel(bounds), kSpec, 0, domain);
}

// The number of distinct entries in a symmetric n x n matrix: 1 for one guide, and 3 * 4 / 2 = 6
// for three, namely the pairs 00, 01, 02, 11, 12 and 22.
int GuidedFilterBuffers::cumsum(int n)
{
    return n * (n + 1) / 2;
}

// Keep this list in step with preallocateWorkingBuffers: a name added there but not here would
// stay registered after process has ended.
void GuidedFilterBuffers::freeBuffers(BufferManager& manager)
{
    manager.removeImageTuple(kInputTuple);
    manager.removeImageTuple(kGuidanceTuple);
    manager.removeImage(kFiltered);
    manager.removeImage(kMeanInput);
    manager.removeImageTuple(kMeanGuidanceTuple);
    manager.removeImageTuple(kCovarianceGuidanceImageTuple);
    manager.removeImageTuple(kVarianceGuidanceTuple);
    manager.removeImageTuple(kATuple);
    manager.removeImage(kB);
}

// ---- Free functions ----

void callBoxBlur(Image const& source, Image const& destination, Image const& temporary, int radius)
{
    Box(source, temporary, destination, radius);
}

// The blurs run one after another, so a single temporary serves the whole tuple.
void callBoxBlur(ImageTuple const& source, ImageTuple const& destination, Image const& temporary, int radius)
{
    Require(source.size() == destination.size(), "box-blurred tuples have the same size");
    for (int i = 0; i < static_cast<int>(source.size()); ++i) {
        Box(source[i], temporary, destination[i], radius);
    }
}

void linearCoefficientsEstimationMono(Image const& p, Image const& I, Image const& meanP, Image const& meanI,
                                      Image const& cov, Image const& var, Image const& a, Image const& b, int radius,
                                      float epsilon)
{
    Detail::RegisterGuidedFilterKernels();
    KernelLaunch(Kernels::krpGuidedFilterProducts_rpp, "krpGuidedFilterProducts", {&p, &I, &cov, &var},
                 KRP::Common::Detail::kFilterFlags, &p)
        .run();
    // Nothing has been stored in a yet, so it is free as the temporary of the first two blurs.
    Box(p, a, meanP, radius);
    Box(I, a, meanI, radius);
    // The order of these two blurs matters. The first saves the mean of cov in a, which frees cov
    // to be the temporary of the second; the second writes to b, which the first has finished
    // using. Swapped, cov would be overwritten before it was averaged.
    Box(cov, b, a, radius);
    Box(var, cov, b, radius);
    // The coefficients replace the box means they are formed from, pixel by pixel.
    KernelLaunch launch(Kernels::krpGuidedFilterCoefficients_rpp, "krpGuidedFilterCoefficients",
                        {&meanP, &meanI, &a, &b, &a, &b}, KRP::Common::Detail::kFilterFlags, &p);
    launch.set("epsilon", epsilon);
    launch.run();
}

void linearCoefficientsEstimationMulti(Image const& p, ImageTuple const& I, Image const& meanP,
                                       ImageTuple const& meanI, ImageTuple const& cov, ImageTuple const& var,
                                       ImageTuple const& a, Image const& b, int radius, float epsilon)
{
    Require(I.size() == 3 && meanI.size() == 3 && cov.size() == 3 && var.size() == 6 && a.size() == 3,
            "the colour-guided fit has three guides, three covariances with the input, six guide covariances "
            "and three coefficients");
    // The first coefficient image is borrowed for intermediate results until the covariance kernel
    // writes the real coefficients.
    Image const& a0 = a[0];
    Box(p, a0, meanP, radius);
    for (int j = 0; j < 3; ++j) {
        Box(I[j], a0, meanI[j], radius);
    }
    // Each cov[j] is used twice: first for the product I[j] p, whose box mean goes to a0, then for
    // the product of the means, which is subtracted from it. With means 0.5 and 0.4 and a box mean
    // of 0.23 the covariance is 0.23 - 0.2 = 0.03. The blur must come before cov[j] is
    // overwritten.
    for (int j = 0; j < 3; ++j) {
        KRP::Common::Multiply(I[j], p, cov[j]);
        Box(cov[j], b, a0, radius);
        KRP::Common::Multiply(meanI[j], meanP, cov[j]);
        Centre(a0, cov[j], false);
    }
    // The index e walks the upper triangle row by row: 00, 01, 02, 11, 12, 22 for 0 to 5. The
    // kernel below receives var in this order, so the loops and its image list must change
    // together.
    int e = 0;
    for (int j = 0; j < 3; ++j) {
        for (int k = j; k < 3; ++k, ++e) {
            KRP::Common::Multiply(I[j], I[k], var[e]);
            Box(var[e], b, a0, radius);
            KRP::Common::Multiply(meanI[j], meanI[k], var[e]);
            // The diagonal entries 0, 3 and 5 are variances and are kept from going below 0; the
            // others are covariances and keep their sign.
            Centre(a0, var[e], j == k);
        }
    }
    Detail::RegisterGuidedFilterKernels();
    KernelLaunch launch(Kernels::krpGuidedFilterCovariance_rpp, "krpGuidedFilterCovariance",
                        {&var[0], &var[1], &var[2], &var[3], &var[4], &var[5], &cov[0], &cov[1], &cov[2], &a[0],
                         &a[1], &a[2]},
                        KRP::Common::Detail::kFilterFlags, &p);
    launch.set("epsilon", epsilon);
    launch.run();
    // Until here b was only a temporary; now it becomes the offset meanP minus the sum of a[k]
    // meanI[k]. The products are written over meanI to save scratch images. With meanP = 0.5,
    // coefficients 0.5, 0.25 and 0 and guide means of 0.4, b is 0.5 - 0.2 - 0.1 = 0.2.
    KRP::Common::Copy(meanP, b);
    for (int k = 0; k < 3; ++k) {
        KRP::Common::Multiply(a[k], meanI[k], meanI[k]);
        KRP::Common::Subtract(b, meanI[k], b);
    }
}

// ---- GuidedFilter ----

GuidedFilter::GuidedFilter(BufferManager& manager, int radius, float epsilon, FilteringType type,
                           KRP::CodeGen::Flags flags)
    : _manager(manager), _radius(radius), _border(4 * radius + 1), _epsilon(epsilon), _type(type), _flags(flags)
{
    // The border set above is the margin read around each tile. The filter blurs twice in
    // succession, first the statistics and then the coefficients, so a result depends on pixels
    // well beyond one radius; a radius of 8 gives a border of 33.
    Require(radius >= 0 && radius <= KRP::Common::kMaxBlurRadius, "the guided filter's radius is 0 to kMaxBlurRadius");
    Require(std::isfinite(epsilon) && epsilon >= 0.0f, "the guided filter's epsilon is a number at least 0");
}

// The number also limits how many guide channels take part. With fewer than three, the
// colour-guided mode passes the input through unfiltered, and the mean mode averages only that
// many guide channels.
void GuidedFilter::setNumberOfFilteredChannels(int channels)
{
    Require(channels >= 1, "the guided filter filters at least one channel");
    _filteredChannels = channels;
}

void GuidedFilter::process(Image const& input, Image const& guide, Image const& output)
{
    for (Image const* image : {&input, &guide, &output}) {
        Require(!image->isEmpty(), "the guided filter's images are not empty");
        Require(image->type() == KRP::Pixel::kDataFloat, "the guided filter's images hold float samples");
    }
    Rect const bounds = input.bounds();
    Require(Covers(guide, bounds), "the guide covers the input's bounds");
    Require(Covers(output, bounds), "the output covers the input's bounds");
    // An input that has bounds but no pixels ends here, after the checks and before any buffer is
    // registered; the output is not touched.
    if (!input.hasPixels()) {
        return;
    }
    // The larger buffers for three guides are needed only if the guide really has three channels.
    // With another count the colour mode filters nothing, and the one-guide sizes suffice.
    bool const colourGuidance = _type == kColourGuide && guide.channels() == 3;
    int const m = std::min(_filteredChannels, input.channels());
    // An image smaller than a tile in both directions also takes the tiled road, as a single tile.
    // Copies are needed only when there are several tiles, because a lone tile has read its whole
    // context before it writes.
    bool const tiled = _tiled || (bounds.width() < _tileWidth && bounds.height() < _tileHeight);
    bool const severalTiles = bounds.width() > _tileWidth || bounds.height() > _tileHeight;

    BufferManagedImage const in(_manager, input);
    BufferManagedImage const gd(_manager, guide);
    BufferManagedImage const out(_manager, output);
    // Tiles read their margins after earlier tiles wrote the output: when the output holds the input's or
    // the guide's pixels, they read an unmodified copy instead.
    auto const domain = Zelkor::Device::kBufferMemoryDomain;
    std::optional<BufferManagedImage> inputCopy, guideCopy;
    if (tiled && severalTiles && out.get().sharesPixelsWith(in.get())) {
        inputCopy.emplace(_manager, in.get().info(), kSpec, 0, domain);
        KRP::Common::Copy(in.get(), inputCopy->get());
    }
    // Shared pixels alone are not enough: the guide may be another view of the same memory. Only
    // with equal image info as well can the copy of the input stand in for the guide and save a
    // second copy.
    bool const guideIsInput = gd.get().sharesPixelsWith(in.get()) && gd.get().info() == in.get().info();
    if (tiled && severalTiles && out.get().sharesPixelsWith(gd.get()) && !(guideIsInput && inputCopy)) {
        guideCopy.emplace(_manager, gd.get().info(), kSpec, 0, domain);
        KRP::Common::Copy(gd.get(), guideCopy->get());
    }

    // Created before the buffers are registered, so that a failure part way through the
    // registration still reaches freeBuffers.
    BufferRelease const release{_manager};
    // The scratch images hold a tile with its border on both sides, but never more than the image.
    // With a tile width of 512 and a border of 33 that is 578 pixels, or 400 for an image 400
    // wide. The tiled size starts at the origin, whereas the whole-image road keeps the
    // coordinates of the input.
    Rect const tile = tiled ? Rect{0, 0, std::min(_tileWidth + 2 * _border, bounds.width()),
                                   std::min(_tileHeight + 2 * _border, bounds.height())}
                            : bounds;
    GuidedFilterBuffers::preallocateWorkingBuffers(_manager, colourGuidance, tile, m, guide.channels());

    Image const source = inputCopy ? inputCopy->get() : in.get();
    // When the guide is the input and the input was copied, the guide must be read from that copy
    // too, or later tiles would see filtered pixels in their margins.
    Image const guideSource = guideCopy ? guideCopy->get() : (guideIsInput && inputCopy ? source : gd.get());
    Image const target = out.get();
    if (tiled) {
        processTiled(source, guideSource, target);
    } else {
        processTile(source, guideSource, target);
    }
    // The result went to a separate managed image, so it still has to be brought back to the
    // caller's output.
    if (!target.sharesPixelsWith(output)) {
        Image(output).copyFrom(target);
    }
}

// Filters each tile together with a margin of its surroundings and keeps only the inner part, so
// that the tile borders do not show in the result. The windows are fetched anew for each tile
// because tiles at the image's edge have a smaller context.
void GuidedFilter::processTiled(Image const& input, Image const& guide, Image const& output)
{
    Rect const bounds = input.bounds();
    for (int x = bounds.x; x < bounds.r; x += _tileWidth) {
        for (int y = bounds.y; y < bounds.t; y += _tileHeight) {
            Rect const tile{x, y, std::min(x + _tileWidth, bounds.r), std::min(y + _tileHeight, bounds.t)};
            // The margin is cut at the image's edge, so there the blurs meet the same border as
            // they would on the whole image.
            Rect const context =
                Rect{tile.x - _border, tile.y - _border, tile.r + _border, tile.t + _border}.intersect(bounds);
            Rect const local{0, 0, context.width(), context.height()};
            ImageTuple const inputs = TupleWindow(_manager, GuidedFilterBuffers::kInputTuple, local);
            ImageTuple const guides = TupleWindow(_manager, GuidedFilterBuffers::kGuidanceTuple, local);
            for (int i = 0; i < static_cast<int>(inputs.size()); ++i) {
                KRP::Common::CopyChannelInROI(input, context, inputs[i], i, 0, 0, 0);
            }
            for (int j = 0; j < static_cast<int>(guides.size()); ++j) {
                KRP::Common::CopyChannelInROI(guide, context, guides[j], j, 0, 0, 0);
            }
            Image const filtered = Window(_manager, GuidedFilterBuffers::kFiltered, local);
            processTile(inputs, guides, filtered);
            // The tile's place within the scratch window. For a tile starting at x = 512 with a
            // border of 33 the context starts at 479, so the tile begins at 33 in the window; for
            // the first tile the margin is cut off and it begins at 0.
            Rect const inside = tile.translated(-context.x, -context.y);
            for (int k = 0; k < filtered.channels(); ++k) {
                KRP::Common::CopyChannelInROI(filtered, inside, output, k, k, tile.x, tile.y);
            }
            // Channels beyond the filtered ones are carried over unchanged, such as the fourth
            // channel of an input of which three are filtered.
            for (int c = filtered.channels(); c < std::min(output.channels(), input.channels()); ++c) {
                KRP::Common::CopyChannelInROI(input, tile, output, c, c, tile.x, tile.y);
            }
        }
    }
}

// The channels are first split into one-channel scratch images at the same coordinates. The
// filtering overwrites these, so the caller's input and guide stay as they were unless the output
// shares their pixels.
void GuidedFilter::processTile(Image const& input, Image const& guide, Image const& output)
{
    Rect const bounds = input.bounds();
    ImageTuple const inputs = TupleWindow(_manager, GuidedFilterBuffers::kInputTuple, bounds);
    ImageTuple const guides = TupleWindow(_manager, GuidedFilterBuffers::kGuidanceTuple, bounds);
    for (int i = 0; i < static_cast<int>(inputs.size()); ++i) {
        KRP::Common::CopyChannelInROI(input, bounds, inputs[i], i, 0, bounds.x, bounds.y);
    }
    for (int j = 0; j < static_cast<int>(guides.size()); ++j) {
        KRP::Common::CopyChannelInROI(guide, bounds, guides[j], j, 0, bounds.x, bounds.y);
    }
    processTile(inputs, guides, output);
}

// Filters the input images in place and then gathers them in the output. If the mode does not suit
// the channel counts, its branch does nothing and the final copy delivers the input unfiltered.
// The guides may be overwritten too, so the tuples must be filled again before another call.
void GuidedFilter::processTile(ImageTuple const& inputs, ImageTuple const& guides, Image const& output)
{
    int const c = std::min(_filteredChannels, static_cast<int>(inputs.size()));
    int const n = std::min(_filteredChannels, static_cast<int>(guides.size()));
    switch (_type) {
    case kMeanGuide:
        if (n > 0) {
            // The sum is gathered in guides[0] itself, which saves a buffer but destroys the first
            // guide channel. Guide values 0.2, 0.4 and 0.6 add up to 1.2 and leave a mean of 0.4.
            for (int j = 1; j < n; ++j) {
                KRP::Common::Add(guides[j], guides[0], guides[0]);
            }
            KRP::Common::ConstMultiply(guides[0], guides[0], 1.0f / static_cast<float>(n));
            for (int i = 0; i < c; ++i) {
                processMono(inputs[i], guides[0], inputs[i]);
            }
        }
        break;
    case kPerChannelGuide:
        // Input and guide channels are paired by index, so the counts must agree after both have
        // been limited to the number of filtered channels.
        if (c == n) {
            for (int i = 0; i < c; ++i) {
                processMono(inputs[i], guides[i], inputs[i]);
            }
        }
        break;
    case kColourGuide:
        if (n > 2 && guides.size() == 3) {
            for (int i = 0; i < c; ++i) {
                processMulti(inputs[i], guides, inputs[i]);
            }
        }
        break;
    }
    for (int i = 0; i < c; ++i) {
        KRP::Common::CopyChannelInROI(inputs[i], inputs[i].bounds(), output, 0, i, inputs[i].bounds().x,
                                      inputs[i].bounds().y);
    }
}

// Estimates the coefficients, averages them over the windows that overlap at a pixel and combines
// them with the guide. The result q may be p itself, as in processTile, because p is last read for
// its statistics before q is written.
void GuidedFilter::processMono(Image const& p, Image const& I, Image const& q)
{
    Rect const r = p.bounds();
    Image const meanI = TupleWindow(_manager, GuidedFilterBuffers::kMeanGuidanceTuple, r)[0];
    Image const meanP = Window(_manager, GuidedFilterBuffers::kMeanInput, r);
    Image const cov = TupleWindow(_manager, GuidedFilterBuffers::kCovarianceGuidanceImageTuple, r)[0];
    Image const var = TupleWindow(_manager, GuidedFilterBuffers::kVarianceGuidanceTuple, r)[0];
    Image const a = TupleWindow(_manager, GuidedFilterBuffers::kATuple, r)[0];
    Image const b = Window(_manager, GuidedFilterBuffers::kB, r);
    linearCoefficientsEstimationMono(p, I, meanP, meanI, cov, var, a, b, _radius, _epsilon);
    // The guide mean has already gone into the coefficients, so its image is free as the temporary
    // for smoothing both of them.
    Box(a, meanI, a, _radius);
    Box(b, meanI, b, _radius);
    KernelLaunch(Kernels::krpGuidedFilterCombine_rpp, "krpGuidedFilterCombine", {&a, &I, &b, &q},
                 KRP::Common::Detail::kFilterFlags, &p)
        .run();
}

// Forms q = a[0] I[0] + a[1] I[1] + a[2] I[2] + b from the averaged coefficients. As in
// processMono, q may be p, since nothing reads p after the estimation.
void GuidedFilter::processMulti(Image const& p, ImageTuple const& I, Image const& q)
{
    Rect const r = p.bounds();
    ImageTuple const meanI = TupleWindow(_manager, GuidedFilterBuffers::kMeanGuidanceTuple, r);
    Image const meanP = Window(_manager, GuidedFilterBuffers::kMeanInput, r);
    ImageTuple const cov = TupleWindow(_manager, GuidedFilterBuffers::kCovarianceGuidanceImageTuple, r);
    ImageTuple const var = TupleWindow(_manager, GuidedFilterBuffers::kVarianceGuidanceTuple, r);
    ImageTuple const a = TupleWindow(_manager, GuidedFilterBuffers::kATuple, r);
    Image const b = Window(_manager, GuidedFilterBuffers::kB, r);
    linearCoefficientsEstimationMulti(p, I, meanP, meanI, cov, var, a, b, _radius, _epsilon);
    for (int k = 0; k < 3; ++k) {
        // The estimation leaves nothing in meanI that is still needed, so its first image serves
        // as the temporary for these four blurs.
        Box(a[k], meanI[0], a[k], _radius);
    }
    Box(b, meanI[0], b, _radius);
    // Each product replaces its coefficient, so the smoothing above must be finished first. The
    // guides remain intact for the next input channel.
    for (int k = 0; k < 3; ++k) {
        KRP::Common::Multiply(a[k], I[k], a[k]);
    }
    KRP::Common::Add(a[0], a[1], q);
    KRP::Common::Add(a[2], q, q);
    KRP::Common::Add(b, q, q);
}

} // namespace KRP::GuidedFilter
