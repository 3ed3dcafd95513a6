// Reading planes of the node's inputs into textures, and the masks built on that.
#include "framework/zkZYKEffectBase.h"

#include "zkZYKBandReader.h"

#include <base/zkException.h>
#include <imaging/zkFunctors.h>
#include <imaging/zkSampler.h>

#include <Qv/Image/Iop.h>
#include <Qv/Image/Tile.h>

#include <algorithm>
#include <cstdio>
#include <new>
#include <vector>

namespace Zelkor::Support::ZYK {

using namespace Qv::Image;

namespace {

// The node that really makes node's pixels: the first up input 0 that changes channels; null when the
// chain ends first.
Iop* channelSource(Iop& node)
{
    // A node with no output channels of its own passes its input's through, so the walk goes on
    // upwards from it. The depth limit ends it on a chain that never stops.
    Iop* source = &node;
    for (int depth = 0; source->out_channels().empty(); ++depth) {
        Op* up = source->input(0);
        source = up ? up->iop() : nullptr;
        if (!source || depth > 100000)
            return nullptr;
    }
    return source;
}

} // namespace

bool sourceWasAsked(Iop& node, const ChannelSet& channels)
{
    Iop* source = channelSource(node);
    // No source counts as not asked, so the caller reads nothing.
    return source && !(source->requestedChannels() & channels).empty();
}

bool sourceHasPlane(Iop& node, const ChannelSet& channels)
{
    Iop* source = channelSource(node);
    if (!source)
        return false;
    const ChannelSet present = source->info().channels() & channels;
    // A two-channel plane is there only with both its channels: one alone would read as zero vectors.
    return channels.size() == 2 ? present.size() == 2 : !present.empty();
}

bool readInBands(const Op& reader, Iop& node, const Box& region, const ChannelSet& channels,
                 const std::function<void(const RawGeneralTile&, int, int, int)>& copy)
{
    // Rows 0 to 600 are read as 0-250, 250-500 and 500-600, the end row excluded. An empty region
    // reads nothing and answers true.
    for (int bandStart = region.y(); bandStart < region.t(); bandStart += kBandRows) {
        const int bandEnd = std::min(bandStart + kBandRows, region.t());
        // The tile lives for one turn of the loop, so a band is released before the next is
        // pulled.
        const RawGeneralTile tile(node, Box(region.x(), bandStart, region.r(), bandEnd), channels, true, true);
        // Checked after the tile is made, since an abort during the pull leaves it incomplete.
        if (reader.aborted() || node.aborted() || tile.aborted())
            return false;
        // The tile may cover less than was asked for, so columns and rows are clipped to what it
        // holds. Texels outside that are never passed to copy.
        const int x0 = std::max(region.x(), tile.x()), x1 = std::min(region.r(), tile.r());
        if (x0 >= x1)
            continue;
        for (int row = std::max(bandStart, tile.y()); row < std::min(bandEnd, tile.t()); ++row)
            copy(tile, row, x0, x1);
    }
    return true;
}

namespace {

// The channels a texel kind reads for a plane; empty when it refuses the plane.
struct PlaneChannels {
    // The order matters: copyRow for vectors takes the first as x and the second as y.
    std::vector<Channel> channels;
    bool luminance = false; // red, green and blue combined into one texel
};

// There is no general definition, so a texel type needs its own specialization before it can be
// fetched.
template <class Pix> PlaneChannels planeChannels(unsigned long plane);

template <> PlaneChannels planeChannels<ZkPixF>(unsigned long plane)
{
    switch (plane) {
    // The colour plane fits a single-value texel only as luminance, which the flag tells copyRow
    // to compute.
    case 1: return {{Chan_Red, Chan_Green, Chan_Blue}, true};
    case 2: return {{Chan_Alpha}};
    case 64: return {{Chan_Z}};
    case 128: return {{Chan_Unused}};
    case 512: return {{Channel(Ext_Chan_Occlusion)}};
    default: return {}; // two- and four-channel planes
    }
}

template <> PlaneChannels planeChannels<ZkPixRGBAF>(unsigned long plane)
{
    switch (plane) {
    // The planes listed are refused; any other value, 1 among them, reads the four colour
    // channels.
    case 2: case 4: case 8: case 16: case 32: case 64: case 128: case 512: return {};
    default: return {{Chan_Red, Chan_Green, Chan_Blue, Chan_Alpha}};
    }
}

template <> PlaneChannels planeChannels<GvVec2>(unsigned long plane)
{
    // Exactly one pair fits a vector texel, so combined planes such as 12 are refused.
    switch (plane) {
    case 4: return {{Chan_Forward_U, Chan_Forward_V}};
    case 8: return {{Chan_Backward_U, Chan_Backward_V}};
    case 16: return {{Chan_DisparityL_X, Chan_DisparityL_Y}};
    case 32: return {{Chan_DisparityR_X, Chan_DisparityR_Y}};
    default: return {};
    }
}

// The set is what the host's requests and tiles take; it does not keep the order, which is why the
// vector is kept beside it.
ChannelSet setOf(const std::vector<Channel>& channels)
{
    ChannelSet set;
    for (Channel z : channels)
        set += z;
    return set;
}

// Row y of the tile into texels [x0, x1) of a texture row.
void copyRow(ZkPixF* texels, const RawGeneralTile& tile, const PlaneChannels& plane, int y, int x0, int x1)
{
    if (plane.luminance) {
        const float* red = tile.lookupLine(Chan_Red, y);
        const float* green = tile.lookupLine(Chan_Green, y);
        const float* blue = tile.lookupLine(Chan_Blue, y);
        // Luminance needs all three lines. Without them the row keeps the blank that fetchImage
        // put there.
        if (!red || !green || !blue)
            return;
        // The line is indexed by absolute column, the texels from x0. The weights add up to 1, so
        // grey keeps its value; red 1, green 0.5, blue 0 gives 0.2935 + 0.299 = 0.5925.
        for (int x = x0; x < x1; ++x)
            texels[x - x0][0] = (0.587f * green[x] + 0.299f * red[x]) + 0.114f * blue[x];
        return;
    }
    if (const float* line = tile.lookupLine(plane.channels[0], y))
        for (int x = x0; x < x1; ++x)
            texels[x - x0][0] = line[x];
}

void copyRow(ZkPixRGBAF* texels, const RawGeneralTile& tile, const PlaneChannels&, int y, int x0, int x1)
{
    const float* red = tile.lookupLine(Chan_Red, y);
    const float* green = tile.lookupLine(Chan_Green, y);
    const float* blue = tile.lookupLine(Chan_Blue, y);
    // Colour is copied only when all three lines are there, and alpha on its own, so an input
    // without alpha still gives its colour and leaves alpha blank.
    if (red && green && blue)
        for (int x = x0; x < x1; ++x) {
            texels[x - x0][0] = red[x];
            texels[x - x0][1] = green[x];
            texels[x - x0][2] = blue[x];
        }
    if (const float* alpha = tile.lookupLine(Chan_Alpha, y))
        for (int x = x0; x < x1; ++x)
            texels[x - x0][3] = alpha[x];
}

void copyRow(GvVec2* texels, const RawGeneralTile& tile, const PlaneChannels& plane, int y, int x0, int x1)
{
    // Each component is copied on its own; a missing line leaves that component blank.
    if (const float* u = tile.lookupLine(plane.channels[0], y))
        for (int x = x0; x < x1; ++x)
            texels[x - x0].x = u[x];
    if (const float* v = tile.lookupLine(plane.channels[1], y))
        for (int x = x0; x < x1; ++x)
            texels[x - x0].y = v[x];
}

// Needed because the copying touches only texels that a tile delivers; the rest must hold a
// defined value.
template <class Pix> void clear(ZkTexture<Pix>& texture)
{
    PixelFunctor::Blank blank;
    Processor::ProcessWithFunctor(texture, blank);
}

} // namespace

bool EffectBase::inputRegion(const Iop& node, int input, const ZkRectI* rect, ZkRectI start, Box& region)
{
    // A given rectangle names its last column and row, hence the + 1: 10, 20, 19, 29 becomes 10,
    // 20, 20, 30, a 10 x 10 region. Without a rectangle, the region of interest may replace start,
    // and start stands if there is none.
    if (rect)
        start = ZkRectI{rect->x, rect->y, rect->r + 1, rect->t + 1};
    else
        getRegionOfInterest(input, start);
    const Box& bbox = node.info().box();
    // The overlap of both boxes: columns 10 to 20 against a bounding box that ends at 15 leave 10
    // to 15.
    const int x = std::max(start.x, bbox.x()), y = std::max(start.y, bbox.y());
    const int r = std::min(start.r, bbox.r()), t = std::min(start.t, bbox.t());
    // A region that does not meet the input: nothing to read.
    if (r <= x || t <= y)
        return false;
    // Tested after clipping, so the size judged is the one that would be allocated. region is not
    // written on any false return.
    if (TembraOutsizeImageCheck(r - x, t - y)) {
        char text[128];
        std::snprintf(text, sizeof text, "Asked for too-large %d x %d input image", r - x, t - y);
        sendErrorMessage(text);
        return false;
    }
    region = Box(x, y, r, t);
    return true;
}

template <class Pix>
bool EffectBase::fetchImage(ZkTexture<Pix>& texture, unsigned long plane, int input, Iop* node, const ZkRectI* rect)
{
    // Callers may pass the null of a failed lookup straight in; it ends here as a plain false.
    if (!node || isInterrupted())
        return false;
    const PlaneChannels wanted = planeChannels<Pix>(plane);
    if (wanted.channels.empty())
        return false;
    const ChannelSet channels = setOf(wanted.channels);
    // Both tests come before any allocation. A plane that was not requested or is not delivered
    // makes the fetch fail rather than return a blank image.
    if (!sourceWasAsked(*node, channels) || !sourceHasPlane(*node, channels))
        return false;

    // The region: what was asked of this node (the input's format when nothing real was), then the
    // rectangle or the node's region of interest, clipped to the input's bounding box.
    Box asked = node->format().box();
    if (Iop* self = hostOp->iop()) {
        // A requested box that is empty or a single pixel does not count as a real request, and
        // the input's format stays in force.
        const Box& requested = self->requestedBox();
        if (requested.w() > 0 && requested.h() > 0 && !(requested.w() == 1 && requested.h() == 1))
            asked = requested;
    }
    Box region;
    if (!inputRegion(*node, input, rect, ZkRectI{asked.x(), asked.y(), asked.r(), asked.t()}, region))
        return false;
    const int x = region.x(), y = region.y();

    try {
        // The texture covers just the region, with exclusive right and top. It is cleared before
        // the bands are read, so texels no tile supplies stay blank.
        texture.NewImage(x, y, region.r(), region.t());
        clear(texture);
        // An abort between bands returns false with the texture partly filled, so its pixels count
        // only when the result is true.
        return readInBands(*hostOp, *node, region, channels,
                           [&](const RawGeneralTile& tile, int row, int x0, int x1) {
                               // Texel positions are relative to the region: with a region
                               // starting at column 100, column 100 goes to texel 0.
                               copyRow(texture.texel(x0 - x, row - y), tile, wanted, row, x0, x1);
                           });
    } catch (const std::bad_alloc&) {
        // Covers the texture and whatever else runs out of memory during the read, so callers meet
        // one exception type.
        throw Exceptions::OutOfMemory("unknown()", "zkZYKEffectBase", __LINE__);
    }
}

template <class Pix>
bool EffectBase::fetchImage(ZkTexture<Pix>& texture, unsigned long plane, int input, double frame, int view,
                            const ZkRectI* rect)
{
    if (abortedOrCancelled())
        return false;
    // The abort is checked on both sides of the lookup, then the overload that takes a node does
    // the reading.
    Iop* node = mappedImageInput(input, frame, view);
    if (!node || abortedOrCancelled())
        return false;
    return fetchImage(texture, plane, input, node, rect);
}

template <class Pix>
bool EffectBase::fetchNonOptionalImage(ZkTexture<Pix>& texture, unsigned long plane, int input, double frame,
                                       int view, const ZkRectI* rect)
{
    Iop* node = isInterrupted() ? nullptr : mappedImageInput(input, frame, view);
    const bool fetched = node && !isInterrupted() && fetchImage(texture, plane, input, node, rect);
    // Throws a std::string, such as "Input Mask missing alpha". Every way of failing ends here, an
    // abort included, so the method returns true or throws.
    if (!fetched)
        throw "Input " + getInputLabel(input) + " missing " + getComponentDescription(plane);
    return true;
}

// The template bodies live in this .cpp, so other sources can link only to the texel types
// instantiated here. A new type needs a planeChannels, a copyRow and its own line in each group.
template bool EffectBase::fetchImage(ZkTextureF&, unsigned long, int, Iop*, const ZkRectI*);
template bool EffectBase::fetchImage(ZkTextureRGBAF&, unsigned long, int, Iop*, const ZkRectI*);
template bool EffectBase::fetchImage(ZkTextureVec2&, unsigned long, int, Iop*, const ZkRectI*);
template bool EffectBase::fetchImage(ZkTextureF&, unsigned long, int, double, int, const ZkRectI*);
template bool EffectBase::fetchImage(ZkTextureRGBAF&, unsigned long, int, double, int, const ZkRectI*);
template bool EffectBase::fetchImage(ZkTextureVec2&, unsigned long, int, double, int, const ZkRectI*);
template bool EffectBase::fetchNonOptionalImage(ZkTextureF&, unsigned long, int, double, int, const ZkRectI*);
template bool EffectBase::fetchNonOptionalImage(ZkTextureRGBAF&, unsigned long, int, double, int, const ZkRectI*);
template bool EffectBase::fetchNonOptionalImage(ZkTextureVec2&, unsigned long, int, double, int, const ZkRectI*);

// ---- Masks ----

namespace {
bool isInvertedMask(MaskEnum type)
{
    // The types listed here must match those that fetchMaskImagePadded turns into their plain
    // form, or a mask would be inverted twice or not at all.
    return type == kMaskSourceInvertedAlpha || type == kMaskInvertedLuminance || type == kMaskInvertedAlpha;
}

void invert(ZkTextureF& texture)
{
    PixelFunctor::Invert functor;
    Processor::ProcessWithFunctor(texture, functor);
}

void keepEqual(ZkTextureF& texture, int value)
{
    // The mask holds floats, so the whole number is converted once and compared as a float: 3 is
    // compared as 3.0.
    PixelFunctor::IsEqualTo functor{float(value)};
    Processor::ProcessWithFunctor(texture, functor);
}
} // namespace

bool EffectBase::fetchMaskImage(ZkTextureF& texture, MaskEnum type, int sourceInput, int maskInput, double frame,
                                int view)
{
    if (type == kMaskNone)
        return false;
    // Gives null when the input is not mapped or the render stops around the lookup; fetchImage
    // turns that null into false.
    const auto imageOf = [this](int input, double f, int v) -> Iop* {
        Iop* node = isInterrupted() ? nullptr : mappedImageInput(input, f, v);
        return node && !isInterrupted() ? node : nullptr;
    };
    bool fetched = false;
    switch (type) {
    case kMaskSourceAlpha:
    case kMaskSourceInvertedAlpha:
        fetched = fetchImage(texture, Component::kPlaneAlpha, sourceInput, imageOf(sourceInput, frame, view), nullptr);
        break;
    case kMaskAlpha:
    case kMaskInvertedAlpha:
        fetched = fetchImage(texture, Component::kPlaneAlpha, maskInput, frame, view, nullptr);
        break;
    case kMaskSourceExtra:
        fetched = fetchImage(texture, Component::kPlaneExtra, sourceInput, imageOf(sourceInput, frame, view), nullptr);
        break;
    default: // luminance of the mask input (inverted for kMaskInvertedLuminance)
        // A single-value texture asked for the colour plane receives luminance, through
        // planeChannels.
        fetched = fetchImage(texture, Component::kPlaneRGBA, maskInput, imageOf(maskInput, frame, view), nullptr);
        break;
    }
    if (!fetched)
        return false;
    // Done only after a complete fetch, so a partly read mask is never inverted.
    if (isInvertedMask(type))
        invert(texture);
    return true;
}

bool EffectBase::fetchMaskImage(ZkTextureF& texture, MaskEnum type, int sourceInput, int maskInput, double frame,
                                int view, int value)
{
    if (!fetchMaskImage(texture, type, sourceInput, maskInput, frame, view))
        return false;
    // Runs after any inversion, so value is compared with the inverted mask for the inverted
    // types.
    keepEqual(texture, value);
    return true;
}

namespace {
// The (source, mask) input numbers of labelled inputs; false when the type needs an input that is not
// there.
bool inputsByLabel(EffectBase& effect, const std::string& maskLabel, const std::string& sourceLabel, MaskEnum type,
                   int& source, int& mask)
{
    // An abort throws out of both lookups, since true is passed, so a negative number here means
    // only that no input has that label.
    mask = effect.getUserInputNum(maskLabel, true);
    const bool fromSource = type == kMaskSourceAlpha || type == kMaskSourceInvertedAlpha;
    source = fromSource ? effect.getUserInputNum(sourceLabel, true) : 0;
    return fromSource ? !(source < 0 && mask < 0) : mask >= 0;
}
} // namespace

bool EffectBase::fetchMaskImage(const std::string& maskLabel, double frame, ZkTextureF& texture, MaskEnum type,
                                const std::string& sourceLabel, int view)
{
    int source = 0, mask = 0;
    if (!inputsByLabel(*this, maskLabel, sourceLabel, type, source, mask))
        return false;
    return fetchMaskImage(texture, type, source, mask, frame, view);
}

bool EffectBase::fetchMaskImagePadded(ZkTextureF& texture, ZkRectI box, MaskEnum type, int sourceInput,
                                      int maskInput, double frame, int view)
{
    if (type == kMaskNone)
        return false;
    // The raw mask first (inverted only once it is padded, so the padding inverts too).
    ZkTextureF fetched;
    // Inverted types are fetched as their plain counterparts and the others unchanged; type itself
    // is kept for the test at the end.
    const MaskEnum raw = type == kMaskSourceInvertedAlpha ? kMaskSourceAlpha
                         : type == kMaskInvertedLuminance ? kMaskLuminance
                         : type == kMaskInvertedAlpha     ? kMaskAlpha
                                                          : type;
    // The mask is read into a local texture, so a failed fetch leaves the caller's texture as it
    // was.
    if (!fetchMaskImage(fetched, raw, sourceInput, maskInput, frame, view))
        return false;
    // box names its last column and row, while NewImage takes exclusive edges: a box from 0 to 99
    // makes 100 columns.
    texture.NewImage(box.x, box.y, box.r + 1, box.t + 1);
    clear(texture);
    SimpleCopySampler<ZkPixF> copy;
    // Lets the copy notice an abort through the effect's own interruptor.
    copy.interruptor = &_interruptor;
    copy.process(&fetched, &texture);
    // Tests the type asked for, not raw, which is never an inverted one.
    if (isInvertedMask(type))
        invert(texture);
    return true;
}

bool EffectBase::fetchMaskImagePadded(ZkTextureF& texture, ZkRectI box, MaskEnum type, int sourceInput,
                                      int maskInput, double frame, int view, int value)
{
    if (!fetchMaskImagePadded(texture, box, type, sourceInput, maskInput, frame, view))
        return false;
    // Comes after padding and inversion, so the padding is compared with value like the rest of
    // the mask.
    keepEqual(texture, value);
    return true;
}

bool EffectBase::fetchMaskImagePadded(const std::string& maskLabel, double frame, ZkTextureF& texture, ZkRectI box,
                                      MaskEnum type, const std::string& sourceLabel, int view)
{
    int source = 0, mask = 0;
    if (!inputsByLabel(*this, maskLabel, sourceLabel, type, source, mask))
        return false;
    // The labels have become input numbers, and from here the work is the same as for a caller
    // that passed numbers.
    return fetchMaskImagePadded(texture, box, type, source, mask, frame, view);
}

} // namespace Zelkor::Support::ZYK
