/*
 * Translates between the framework's plane bits and component codes and the host's channels, and
 * holds the mask and matte option lists and the image-size limit. channelsOfPlanes and
 * planesOfChannels are near inverses: both treat the two disparity planes as one group, so a
 * single disparity bit comes back as both. The occlusion plane has no built-in channel and goes
 * through a named one, whose number is looked up on first use and then remembered.
 */
#include "framework/zkZYKTypes.h"

#include <atomic>

namespace Zelkor::Support::ZYK {

using namespace Qv::Image;

ExtendedChannel Ext_Chan_Occlusion("mask_occlusion.alpha");

namespace {
// Numbers up to this one are the host's built-in channels (and 0, not looked up yet).
constexpr int kLastBuiltInChannel = 19;
} // namespace

// Threads may race here: each then looks up the same name and stores its result. Relaxed order is
// enough because no other data is published with the number.
ExtendedChannel::operator Channel() const
{
    std::atomic_ref<int> number(_number);
    const int known = number.load(std::memory_order_relaxed);
    if (known > kLastBuiltInChannel)
        return Channel(known);
    const Channel found = getChannel(_name, true);
    number.store(int(found), std::memory_order_relaxed);
    return found;
}

// Null ends the list. Entries stand in the same order as in matteOptions, so an index means the
// same choice in both.
const char* const maskOptions[8] = {"None",       "Source Alpha",        "Source Inverted Alpha", "Mask Luminance",
                                    "Mask Inverted Luminance", "Mask Alpha", "Mask Inverted Alpha", nullptr};
const char* const matteOptions[8] = {"None",       "Source Alpha",         "Source Inverted Alpha", "Matte Luminance",
                                     "Matte Inverted Luminance", "Matte Alpha", "Matte Inverted Alpha", nullptr};

// Tells whether an image has more than 2^28 pixels. It divides instead of multiplying, so the
// product cannot overflow: for 65536 x 4097, 2^28 / 65536 = 4096 is below 4097, so it is too
// large. A negative size turns into a huge unsigned one and is too large as well, unless the other
// side is 0.
bool TembraOutsizeImageCheck(int width, int height)
{
    constexpr unsigned kLimit = 1u << 28;
    const unsigned w = unsigned(width), h = unsigned(height);
    if (w == 0)
        return false;
    if (kLimit / w < h)
        return true;
    if (h == 0)
        return false;
    return w > kLimit / h;
}

// A bit with no branch here adds nothing, so the set can come back empty.
ChannelSet channelsOfPlanes(unsigned long planes)
{
    ChannelSet set;
    if (planes & Component::kPlaneRGBA)
        set += ChannelSet::rgba();
    if (planes & Component::kPlaneForwardMotion)
        set += {Chan_Forward_U, Chan_Forward_V};
    if (planes & Component::kPlaneBackwardMotion)
        set += {Chan_Backward_U, Chan_Backward_V};
    // Either eye's bit brings in the channels of both eyes.
    if (planes & (Component::kPlaneDisparityLeft | Component::kPlaneDisparityRight))
        set += {Chan_DisparityL_X, Chan_DisparityL_Y, Chan_DisparityR_X, Chan_DisparityR_Y};
    if (planes & Component::kPlaneDepth)
        set += Chan_Z;
    if (planes & Component::kPlaneExtra)
        set += Chan_Unused;
    if (planes & Component::kPlaneOcclusion)
        set += Channel(Ext_Chan_Occlusion);
    return set;
}

// One channel of a group is enough to set its plane: alpha alone gives the RGBA plane.
unsigned long planesOfChannels(const ChannelSet& channels)
{
    const auto any = [&](std::initializer_list<Channel> list) {
        for (Channel z : list)
            if (channels.contains(z))
                return true;
        return false;
    };
    unsigned long planes = 0;
    if (any({Chan_Red, Chan_Green, Chan_Blue, Chan_Alpha}))
        planes |= Component::kPlaneRGBA;
    if (any({Chan_Forward_U, Chan_Forward_V}))
        planes |= Component::kPlaneForwardMotion;
    if (any({Chan_Backward_U, Chan_Backward_V}))
        planes |= Component::kPlaneBackwardMotion;
    if (any({Chan_DisparityL_X, Chan_DisparityL_Y, Chan_DisparityR_X, Chan_DisparityR_Y}))
        planes |= Component::kPlaneDisparityLeft | Component::kPlaneDisparityRight;
    if (channels.contains(Chan_Z))
        planes |= Component::kPlaneDepth;
    if (channels.contains(Chan_Unused))
        planes |= Component::kPlaneExtra;
    if (channels.contains(Channel(Ext_Chan_Occlusion)))
        planes |= Component::kPlaneOcclusion;
    return planes;
}

ChannelSet channelsOfComponent(Component::ChromaticComponentEnum component)
{
    switch (component) {
    case Component::kComponentRGB:
    case Component::kComponentRGBOnly:
        return ChannelSet::rgb();
    case Component::kComponentAlpha:
        return Chan_Alpha;
    // An unlisted component gets all four channels, so nothing it may need is left out.
    default:
        return ChannelSet::rgba();
    }
}

} // namespace Zelkor::Support::ZYK
