// The inputs and images the stereo GPU nodes share.

#include "bridge/zkStereoNodeInputs.h"

#include "bridge/zkKRPTembraUtils.h"

#include "Qv/Image/Iop.h"
#include "Qv/Image/KnobDeclarations.h"
#include "Qv/Image/Request.h"

namespace Zelkor::Binoq {

Qv::Image::ChannelSet StereoDisparityChannels()
{
    using namespace Qv::Image;
    return {Chan_DisparityL_X, Chan_DisparityL_Y, Chan_DisparityR_X, Chan_DisparityR_Y};
}

// An unconnected input is skipped silently; reporting it is left to FetchSplitInput, which sets
// the node's error text.
void RequestSplitInput(BinoqKRPBase const& node, int n, int split, Qv::Image::Box const& box,
                       Qv::Image::ChannelSet const& wanted, int count, Qv::Image::RequestOutput& requests)
{
    Qv::Image::Op* const in = node.input(n, split);
    if (in != nullptr && in->iop() != nullptr) {
        // The host numbers its inputs in one flat sequence, so the pair of n and split is
        // translated first.
        requests.request(node.inputNumber(n, split), box, wanted, count);
    }
}

// required is what the input must offer, fetched is what is actually read. A missing input or
// channel sets the given text as the node's error; a fetch that fails, for example because of an
// abort, returns false without one.
bool FetchSplitInput(BinoqKRPBase& node, int n, int split, Qv::Image::ChannelSet const& required,
                     Qv::Image::ChannelSet const& fetched, Qv::Image::Box const* box, std::string const& missing,
                     KRP::Image::Image& image)
{
    Qv::Image::Op* const op = node.input(n, split);
    Qv::Image::Iop* const source = op != nullptr ? op->iop() : nullptr;
    // An empty required set counts as missing too.
    if (source == nullptr || required.empty() || !source->channels().contains(required)) {
        node.error(missing);
        return false;
    }
    // A null box stands for the input's whole box. The CPU context is passed, so the pixels are
    // wanted in host memory whatever the GPU switch says.
    if (!Zelkor::KRPSupport::FetchKRPImage(&node, node.cpuContext, image, node.inputNumber(n, split),
                                           box != nullptr ? *box : source->info().box(), fetched)) {
        return false;
    }
    if (!node.dataIsOnCPU(image)) {
        node.error(missing);
        return false;
    }
    return true;
}

// Allocates a new planar float image on the device that holds onDeviceOf, so a kernel can use both
// without a transfer. Only the device is taken over, not the size or the pixels.
KRP::Image::Image MakeFloatImage(Zelkor::Math::Rect<int> const& bounds, int channels,
                                 KRP::Image::Image const& onDeviceOf)
{
    return KRP::Image::Image(KRP::Image::Info{bounds, channels, KRP::Pixel::kDataFloat}, onDeviceOf.device(),
                             KRP::Image::LayoutSpec{KRP::Image::kPlanar, 1, 0}, 0,
                             Zelkor::Device::kBufferMemoryDomain);
}

void KnobRow(Qv::Image::Knob_Closure& f)
{
    Qv::Image::TextKnob(f, nullptr, " ", "");
}

// A heading is a label followed by a blank text knob from KnobRow.
void KnobSection(Qv::Image::Knob_Closure& f, char const* label)
{
    Qv::Image::TextKnob(f, nullptr, label, nullptr);
    KnobRow(f);
}

} // namespace Zelkor::Binoq
