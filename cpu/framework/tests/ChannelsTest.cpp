// Planes and channels, the named extra channel and the image-size limit.
#include <framework/zkZYKTypes.h>

#include <Qv/Image/Channel.h>

#include <gtest/gtest.h>

using namespace Qv::Image;
using namespace Zelkor::Support::ZYK;

namespace {

TEST(Planes, MapToTheHostChannelsAndBack)
{
    // Plane bit 2 has no channels of its own.
    EXPECT_TRUE(channelsOfPlanes(2).empty());
    EXPECT_EQ(channelsOfPlanes(1), ChannelSet::rgba());
    const ChannelSet disparity{Chan_DisparityL_X, Chan_DisparityL_Y, Chan_DisparityR_X, Chan_DisparityR_Y};
    EXPECT_EQ(channelsOfPlanes(16), disparity);
    EXPECT_EQ(channelsOfPlanes(32), disparity);
    // One disparity bit goes in and both come back, 16 + 32 = 48, because the four channels are
    // handled as one group.
    EXPECT_EQ(planesOfChannels(channelsOfPlanes(16)), 48u);
    EXPECT_EQ(planesOfChannels(ChannelSet{Chan_Unused}), 128u);
    EXPECT_EQ(channelsOfPlanes(4 + 8 + 64), (ChannelSet{Chan_Forward_U, Chan_Forward_V, Chan_Backward_U, Chan_Backward_V, Chan_Z}));
    EXPECT_EQ(planesOfChannels(channelsOfPlanes(512)), 512u);
    EXPECT_EQ(planesOfChannels(ChannelSet{Chan_Alpha}), 1u); // never 2
    // Value 8 is one of the two RGB components; value 2 below takes the default branch and gets
    // all four channels.
    EXPECT_EQ(channelsOfComponent(Zelkor::Component::ChromaticComponentEnum(8)), ChannelSet::rgb());
    EXPECT_EQ(channelsOfComponent(Zelkor::Component::kComponentAlpha), ChannelSet{Chan_Alpha});
    EXPECT_EQ(channelsOfComponent(Zelkor::Component::ChromaticComponentEnum(2)), ChannelSet::rgba());
}

TEST(ExtendedChannel, IsMadeOnceAndKeepsItsNumber)
{
    const Channel first = Ext_Chan_Occlusion;
    // Above 19, the last built-in number, so the conversion remembers it and the next one gives
    // the same channel.
    EXPECT_GT(int(first), 19);
    EXPECT_EQ(getName(first), "mask_occlusion.alpha");
    EXPECT_EQ(Channel(Ext_Chan_Occlusion), first);
    ExtendedChannel red("rgba.red");
    EXPECT_EQ(Channel(red), Chan_Red); // a built-in name is asked again each time, and found
}

// A size and whether it is expected to be over the limit.
struct OutsizeCase {
    int width, height;
    bool outsize;
};

TEST(TembraOutsizeImageCheck, LimitsImagesTo2To28Pixels)
{
    // Pairs on both sides of 2^28: 65536 x 4096 is exactly the limit and allowed, one more row is
    // not. A side of 0 is allowed even beside -1, while -1 x 1 wraps to 4294967295 and is refused.
    const OutsizeCase cases[] = {
        {0, 5, false},          {0, -1, false},        {7, 0, false},          {-1, 0, false},
        {16384, 16384, false},  {16385, 16384, true},  {65536, 4096, false},   {65536, 4097, true},
        {268435456, 1, false},  {268435457, 1, true},  {1, 268435457, true},   {-1, 1, true},
        {20000, 20000, true},   {-5, -5, true},
    };
    for (const OutsizeCase& c : cases)
        EXPECT_EQ(TembraOutsizeImageCheck(c.width, c.height), c.outsize) << c.width << " x " << c.height;
}

} // namespace
