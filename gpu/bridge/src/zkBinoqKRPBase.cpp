/*
 * Gives image nodes a common base that checks inputs and stereo views, prepares masks and writes
 * KRP results into output planes. A mask mode decides which input and channels are read; fetchMask
 * then turns them into a single float channel covering the wanted region. The transfer methods
 * check their arguments first, then wrap the plane as an image, bring the result to that image's
 * device and copy channel by channel. The CPU and GPU contexts are shared state: the first is used
 * for fetching and checking masks, the second for working images.
 */
#include "bridge/zkBinoqKRPBase.h"

#include "bridge/zkImageDevice.h"
#include "bridge/zkKRPTembraUtils.h"

#include "imageops/krpArithmetic.h"
#include "imageops/krpMergeAndCopy.h"
#include "imageops/krpSetAndMask.h"

#include "KRP/Image/Info.h"
#include "KRP/Image/Layout.h"

#include "core/zkThrow.h"

#include "Qv/Image/ImagePlane.h"

#include <cstring>

namespace Zelkor::Binoq {

namespace {

using Zelkor::Math::Rect;

// A destination component for each channel of a set, -1 where the plane does not hold the channel.
std::vector<int> DestinationComponents(Qv::Image::ImagePlane const& plane, Qv::Image::ChannelSet const& channels)
{
    // The position in this list is also the source channel number, so absent channels keep their
    // place as -1. If red, green, blue and alpha are asked for and the plane lacks blue, a list
    // such as 0, 1, -1, 3 still sends source channel 3 to alpha.
    std::vector<int> components;
    for (Qv::Image::Channel c : channels.channels()) components.push_back(plane.chanNo(c));
    return components;
}

// The plane as an image, and the result on the plane's device.
struct TransferImages {
    // Has to refer to the plane's own pixels: the transfers write into this image and copy nothing
    // back to the plane afterwards.
    KRP::Image::Image output;
    KRP::Image::Image source;
};

TransferImages PrepareTransfer(Qv::Image::ImagePlane& plane, KRP::Image::Image const& result)
{
    // Done before wrapping, so that the image is taken from the plane in its writable state.
    plane.makeWritable();
    TransferImages images;
    images.output = Zelkor::KRPSupport::PlaneToKRPImage(plane);
    // Source and output must be on one device, because the channel copies that follow work
    // directly between the two.
    images.source = result.distributeTo(images.output.device(), Zelkor::Device::kBufferMemoryDomain);
    return images;
}

// Source channel `from` into output channel `to`, within roi placed at (x, y) when roi is given: one launch on
// the whole images, whatever their channel counts.
void CopyOneChannel(TransferImages const& images, int from, int to, Rect<int> const* roi, int x, int y)
{
    // Without a roi, x and y are ignored; the whole-image callers pass zeros.
    if (roi)
        KRP::Common::CopyChannelInROI(images.source, *roi, images.output, from, to, x, y);
    else
        KRP::Common::CopyChannel(images.source, images.output, from, to);
}

// The set transfers use the position in the set as the source channel, so the counts must match
// exactly: a three-channel result for four output channels throws. Callers run this before
// PrepareTransfer, which leaves the plane untouched on a mismatch.
void CheckCounts(Qv::Image::ChannelSet const& channels, KRP::Image::Image const& result)
{
    if (channels.size() == result.channels()) return;
    OutputTransferException mismatch("the result has " + std::to_string(result.channels()) + " channels but " +
                                     std::to_string(channels.size()) + " output channels were asked for.");
    ZK_THROW(mismatch);
}

// Valid indices run from 0 to channels() - 1, so 4 is refused for a four-channel result.
void CheckChannelIndex(int from, KRP::Image::Image const& result)
{
    if (from >= 0 && from < result.channels()) return;
    OutputTransferException missing("the result has no channel " + std::to_string(from) + " (it has " +
                                    std::to_string(result.channels()) + ").");
    ZK_THROW(missing);
}

} // namespace

OutputTransferException::OutputTransferException(std::string const& text)
{
    // The text between the percent signs names the "Error" entry set on the next line; rename one
    // and the other must follow.
    decorate("UserMessage", "Cannot write the result into the output: %%(Error)%%");
    decorate("Error", text);
}

OutputTransferException::~OutputTransferException() = default;

// The position of each entry is the mode number tested by getMaskInput, getMaskChannels,
// invertMask and useMaskLuminance; "Mask Inverted Luminance" is mode 4, for instance. Reordering
// or inserting entries means changing all four. The null pointer ends the list.
char const* const BinoqKRPBase::_maskOptions[] = {"None",
                                                  "Source Alpha",
                                                  "Source Inverted Alpha",
                                                  "Mask Luminance",
                                                  "Mask Inverted Luminance",
                                                  "Mask Alpha",
                                                  "Mask Inverted Alpha",
                                                  nullptr};

BinoqKRPBase::BinoqKRPBase(Qv::Image::Node* node) : KRPPlanarIop(node) {}

BinoqKRPBase::~BinoqKRPBase() = default;

// A non-zero result from the base class is passed on unchanged and skips the stereo checks; a
// failed stereo check gives 2.
int BinoqKRPBase::doPreValidate(Qv::Image::ViewerContext* viewer, Qv::Image::PreValidateContext* context)
{
    int const r = KRPPlanarIop::doPreValidate(viewer, context);
    if (r != 0) return r;
    if (!CheckForStereoViewsMissing(this, pluginKnobVals)) return 2;
    if (!CheckForStereoViewsValid(this, pluginKnobVals)) return 2;
    return 0;
}

// Adds the view choices and the view count to the base hash, so that results made for different
// views are told apart.
void BinoqKRPBase::append(Qv::Image::Hash& hash)
{
    KRPPlanarIop::append(hash);
    hash.append(pluginKnobVals.getLeftView());
    hash.append(pluginKnobVals.getRightView());
    hash.append(outputContext().viewcount() - 1);
}

bool BinoqKRPBase::isInputValid(int input, int offset) const { return isInputValid(inputNumber(input, offset)); }

bool BinoqKRPBase::isInputValid(int n) const
{
    Qv::Image::Op* const op = input(n);
    if (op == nullptr) return false;
    Qv::Image::Iop* const image = op->iop();
    if (image == nullptr) return false;
    // An input of class "Black" is treated like one that is not connected.
    if (std::strcmp(image->Class(), "Black") == 0) return false;
    Qv::Image::Box const& box = image->info().box();
    // Each side needs at least 2 pixels, so a 1 by 500 image is refused. The box is read as it
    // stands, without a validate call here.
    return box.w() > 1 && box.h() > 1;
}

bool BinoqKRPBase::areBothViewsAvailable(int a, int b) const { return isInputValid(a) && isInputValid(b); }

// Modes 1 and 2 take the alpha of the source on input 0; modes 3 to 6 read the separate mask
// input. Mode 0 also gives 0, although it has no mask channels.
int BinoqKRPBase::getMaskInput(int mode, int maskInput) const { return mode > 2 ? maskInput : 0; }

// An unlisted mode, including 0 for "None", gives an empty set, which fetchMask reports as a
// missing mask. Call fetchMask only when a mask is selected.
Qv::Image::ChannelSet BinoqKRPBase::getMaskChannels(int mode) const
{
    switch (mode) {
    case 1:
    case 2:
    case 5:
    case 6:
        return Qv::Image::ChannelSet(Qv::Image::Chan_Alpha);
    case 3:
    case 4:
        return Qv::Image::ChannelSet::rgb();
    default:
        return {};
    }
}

bool BinoqKRPBase::invertMask(int mode) const { return mode == 2 || mode == 4 || mode == 6; }

bool BinoqKRPBase::useMaskLuminance(int mode) const { return mode == 3 || mode == 4; }

KRP::Image::Image BinoqKRPBase::getReformattedMask(KRP::Image::Image const& mask, Rect<int> const& rect) const
{
    // A mask that already has the right bounds, type and channel count needs no new image.
    if (mask.bounds() == rect && mask.type() == KRP::Pixel::kDataFloat && mask.channels() == 1) return mask;
    KRP::Image::Image reformatted(KRP::Image::Info(rect, 1, KRP::Pixel::kDataFloat), mask.device(),
                                  KRP::Image::LayoutSpec{KRP::Image::kPlanar, 1, 0}, 0,
                                  Zelkor::Device::kBufferMemoryDomain);
    // Zero outside the mask's bounds, the mask's first channel inside: the overlap copied at the same
    // coordinates into a cleared image. A mask of several channels gives its first (a whole-pixel copy needs
    // equal channel counts).
    KRP::Common::Zero(reformatted);
    // Passing the mask's own corner as the destination keeps each pixel at its coordinates. For a
    // mask spanning x 0 to 100 and a rect spanning 50 to 150, columns 50 to 99 are filled and the
    // rest stay zero.
    Rect<int> const& from = mask.bounds();
    if (mask.channels() == 1)
        KRP::Common::CopyROI(mask, from, reformatted, from.x, from.y);
    else
        KRP::Common::CopyChannelInROI(mask, from, reformatted, 0, 0, from.x, from.y);
    return reformatted;
}

// Produces a one-channel float mask covering exactly the region. The caller's mask is assigned
// only at the end, so it keeps its old value whenever false is returned.
bool BinoqKRPBase::fetchMask(int mode, int n, int split, Rect<int> const& region, KRP::Image::Image& mask)
{
    Qv::Image::ChannelSet const channels = getMaskChannels(mode);
    std::string const missing = GetMaskMissingErrorMessage("Mask");
    Qv::Image::Op* const op = input(n, split);
    Qv::Image::Iop* const source = op != nullptr ? op->iop() : nullptr;
    // All the channels of the mode must be present: a luminance mode refuses an input that has
    // only red and green.
    if (source == nullptr || channels.empty() || !source->channels().contains(channels)) {
        error(missing);
        return false;
    }
    KRP::Image::Image image;
    if (!Zelkor::KRPSupport::FetchKRPImage(this, cpuContext, image, inputNumber(n, split), RectToBox(region),
                                           channels)) {
        return false;
    }
    // Also false for an image without a device, so an empty fetch is reported as a missing mask.
    if (!dataIsOnCPU(image)) {
        error(missing);
        return false;
    }
    if (useMaskLuminance(mode)) {
        // The weights add up to 1, so white stays 1 while pure green becomes 0.587. This must
        // precede the reformatting, which keeps only the first channel and would reduce the mask
        // to red.
        image = KRP::Common::Mono(image, Zelkor::Vector4f{0.299f, 0.587f, 0.114f, 0.0f}, true);
    }
    image = getReformattedMask(image, region);
    // Inverting after the reformatting also inverts the zeros filled in outside the mask's bounds;
    // doing it earlier would leave that area at zero.
    if (invertMask(mode)) {
        image = KRP::Common::Invert(image);
    }
    mask = image;
    return true;
}

// Compares device addresses, so only device 0 of the CPU context counts; without a context the
// answer is false.
bool BinoqKRPBase::dataIsOnCPU(KRP::Image::Image const& image) const
{
    return cpuContext && image.device() == &cpuContext->device(0);
}

// An empty list gives true, since no image fails the test.
bool BinoqKRPBase::dataIsOnCPU(std::vector<KRP::Image::Image> const& images) const
{
    for (KRP::Image::Image const& image : images)
        if (!dataIsOnCPU(image)) return false;
    return true;
}

void BinoqKRPBase::transferToOutput(Qv::Image::ImagePlane& plane, KRP::Image::Image const& result,
                                    Qv::Image::ChannelSet const& channels) const
{
    CheckCounts(channels, result);
    TransferImages const images = PrepareTransfer(plane, result);
    std::vector<int> const destination = DestinationComponents(plane, channels);
    // Channels the plane does not hold are skipped without an error.
    for (int k = 0; k < static_cast<int>(destination.size()); ++k)
        if (destination[k] >= 0) CopyOneChannel(images, k, destination[k], nullptr, 0, 0);
}

// Writes one result channel, chosen by index, into a named plane channel, so the two need not
// correspond: from = 0 can fill alpha. If the plane lacks the channel, nothing is copied.
void BinoqKRPBase::transferToOutput(Qv::Image::ImagePlane& plane, KRP::Image::Image const& result,
                                    Qv::Image::Channel const& channel, int from) const
{
    CheckChannelIndex(from, result);
    TransferImages const images = PrepareTransfer(plane, result);
    int const j = plane.chanNo(channel);
    if (j >= 0) CopyOneChannel(images, from, j, nullptr, 0, 0);
}

// The roi is in the result's coordinates and (x, y) is where it lands in the output. A roi of {10,
// 10, 20, 20} with x and y at 0 fills the 10 by 10 area starting at the origin.
void BinoqKRPBase::transferROIToOutput(Qv::Image::ImagePlane& plane, KRP::Image::Image const& result,
                                       Qv::Image::ChannelSet const& channels, Rect<int> const& roi, int x,
                                       int y) const
{
    CheckCounts(channels, result);
    TransferImages const images = PrepareTransfer(plane, result);
    std::vector<int> const destination = DestinationComponents(plane, channels);
    for (int k = 0; k < static_cast<int>(destination.size()); ++k)
        if (destination[k] >= 0) CopyOneChannel(images, k, destination[k], &roi, x, y);
}

void BinoqKRPBase::transferROIToOutput(Qv::Image::ImagePlane& plane, KRP::Image::Image const& result,
                                       Qv::Image::Channel const& channel, int from, Rect<int> const& roi, int x,
                                       int y) const
{
    CheckChannelIndex(from, result);
    TransferImages const images = PrepareTransfer(plane, result);
    int const j = plane.chanNo(channel);
    if (j >= 0) CopyOneChannel(images, from, j, &roi, x, y);
}

// Pairs the k-th channel of the set with result channel k and rectangle k, and places every
// rectangle at the same (x, y). Parts lying at different positions in the result can thus be lined
// up in the output.
void BinoqKRPBase::transferROIToOutput(Qv::Image::ImagePlane& plane, KRP::Image::Image const& result,
                                       Qv::Image::ChannelSet const& channels, std::vector<Rect<int>> const& rois,
                                       int x, int y) const
{
    CheckCounts(channels, result);
    // The loop below indexes rois by channel position, so a shorter list would be read past its
    // end.
    if (rois.size() != static_cast<std::size_t>(channels.size())) {
        OutputTransferException mismatch(std::to_string(channels.size()) + " output channels were asked for with " +
                                         std::to_string(rois.size()) + " rectangles.");
        ZK_THROW(mismatch);
    }
    TransferImages const images = PrepareTransfer(plane, result);
    std::vector<int> const destination = DestinationComponents(plane, channels);
    // A skipped channel still uses up its rectangle, which keeps the later pairs aligned.
    for (int k = 0; k < static_cast<int>(destination.size()); ++k)
        if (destination[k] >= 0) CopyOneChannel(images, k, destination[k], &rois[static_cast<std::size_t>(k)], x, y);
}

// Hands out the plane as output and the image to compute in as work. On the GPU, work is a
// separate image, so the caller still has to bring its pixels to the plane, for example with
// transferToOutput; otherwise work is assigned from output.
void BinoqKRPBase::getOutputImage(Qv::Image::ImagePlane& plane, KRP::Image::Image& output, KRP::Image::Image& work,
                                  bool onGPU) const
{
    plane.makeWritable();
    output = Zelkor::KRPSupport::PlaneToKRPImage(plane);
    if (onGPU) {
        // Callers must ask for the GPU only when a GPU context exists, since its first device is
        // used next.
        ZK_ASSERT(gpuContext);
        work = output.makeLike(gpuContext->device(0), Zelkor::Device::kBufferMemoryDomain);
    } else if (&work != &output) {
        work = output;
    }
}

void ZeroImagePlane(Qv::Image::ImagePlane& plane)
{
    plane.makeWritable();
    for (Qv::Image::Channel c : plane.channels().channels()) plane.fillChannel(c, 0.0f);
}

// Copies edges, not sizes: a box from x 10 to 110 becomes a Rect with x = 10 and r = 110.
// RectToBox does the reverse, so a round trip keeps all four values.
Rect<int> BoxToRect(Qv::Image::Box const& box) { return {box.x(), box.y(), box.r(), box.t()}; }

Qv::Image::Box RectToBox(Rect<int> const& rect) { return {rect.x, rect.y, rect.r, rect.t}; }

// On false, box keeps the value the caller gave it.
bool ValidatedBoxOf(Qv::Image::Op* op, Rect<int>& box)
{
    Qv::Image::Iop* const iop = op != nullptr ? op->iop() : nullptr;
    if (iop == nullptr) {
        return false;
    }
    // Must come before info() is read, so that the box reflects the op's current state.
    iop->validate(false);
    box = BoxToRect(iop->info().box());
    return true;
}

} // namespace Zelkor::Binoq
