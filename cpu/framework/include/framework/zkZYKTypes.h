#pragma once

#include <Qv/Image/ChannelSet.h>

// The small vocabulary shared by every CPU node and the framework: planes, colour selections, the
// named channels the host does not define itself, mask settings, message kinds and the image-size limit.
namespace Zelkor::Component {

// Plane flags, combinable by addition. See channelsOfPlanes for the host channels of each.
enum PlaneEnum : unsigned long {
    kPlaneNone = 0,
    kPlaneRGBA = 1,
    kPlaneAlpha = 2,
    kPlaneForwardMotion = 4,
    kPlaneBackwardMotion = 8,
    kPlaneDisparityLeft = 16,  // channels 10, 11 in image fetch
    kPlaneDisparityRight = 32, // channels 12, 13 in image fetch
    kPlaneDepth = 64,
    kPlaneExtra = 128,         // host channel 18
    kPlaneOcclusion = 512,     // "mask_occlusion.alpha"
};

// Colour selections: 1 and 8 red, green and blue; 4 alpha; anything else red, green, blue and alpha.
enum ChromaticComponentEnum : int {
    kComponentRGB = 1,
    kComponentAlpha = 4,
    kComponentRGBOnly = 8,
    kComponentRGBA = 15,
};

} // namespace Zelkor::Component

namespace Zelkor::Support::ZYK {

// A host channel known by its full name ("layer.channel"), looked up (and made when missing) on first
// conversion. The number is cached once the host gives one above the built-in range (19); conversions
// from several threads are safe (they may each ask the host, which answers the same number).
class ExtendedChannel {
public:
    explicit ExtendedChannel(const char* name) : _name(name) {}
    operator Qv::Image::Channel() const;
    const char* name() const { return _name; }

private:
    const char* _name;
    mutable int _number = 0;
};

// "mask_occlusion.alpha", the occlusion mask channel.
extern ExtendedChannel Ext_Chan_Occlusion;

// Mask settings of the mask fetches (EffectBase::fetchMaskImage).
enum MaskEnum : int {
    kMaskNone = 0,
    kMaskSourceAlpha = 1,
    kMaskSourceInvertedAlpha = 2,
    kMaskLuminance = 3,
    kMaskInvertedLuminance = 4,
    kMaskAlpha = 5,
    kMaskInvertedAlpha = 6,
    kMaskSourceExtra = 7, // host channel 18 of the source input
};
// Option texts of the mask settings 0 to 6 for enumeration knobs, each list ending with a null entry.
extern const char* const maskOptions[8];
extern const char* const matteOptions[8];

// The kind of a user message box.
enum MessageTypeEnum : int { kMessageError = 1, kMessageInformation = 2, kMessageQuestion = 3 };

// True when an image of width x height pixels exceeds 2^28 pixels. Both sizes are read as unsigned
// 32-bit numbers, so a negative size fails unless the other is 0; a zero size never fails.
bool TembraOutsizeImageCheck(int width, int height);

// The host channels of plane flags in produced, blocked and requested sets: 1 rgba, 4 forward motion,
// 8 backward motion, 16 and 32 all four disparity channels, 64 depth, 128 channel 18, 512 the
// occlusion mask; 2 (alpha) adds nothing here.
Qv::Image::ChannelSet channelsOfPlanes(unsigned long planes);
// The plane flags of a channel set (flag 2 never comes back; disparity gives 16 and 32 together).
unsigned long planesOfChannels(const Qv::Image::ChannelSet& channels);
// The colour channels of a colour selection.
Qv::Image::ChannelSet channelsOfComponent(Component::ChromaticComponentEnum component);

} // namespace Zelkor::Support::ZYK
