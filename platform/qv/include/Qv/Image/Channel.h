#pragma once

#include <string>

namespace Qv::Image {

// A channel of the host's images, identified by its number. Fixed numbers:
//   1-4 rgba.red, rgba.green, rgba.blue, rgba.alpha; 5 depth.Z; 6-7 forward.u, forward.v;
//   8-9 backward.u, backward.v; 10-11 disparityL.x, disparityL.y (on the right view's pixels, pointing
//   into the left view); 12-13 disparityR.x, disparityR.y (on the left view's pixels, into the right);
//   18 one unnamed single channel. 14-17 and 19 are reserved.
// Other names ("mask_occlusion.alpha", "vaSTMap.u") are given numbers from 20 on at their first lookup.
// Channel 0 (Chan_Black) is no channel.
enum Channel : int {
  Chan_Black = 0,
  Chan_Red = 1,
  Chan_Green = 2,
  Chan_Blue = 3,
  Chan_Alpha = 4,
  Chan_Z = 5,
  Chan_Forward_U = 6,
  Chan_Forward_V = 7,
  Chan_Backward_U = 8,
  Chan_Backward_V = 9,
  Chan_DisparityL_X = 10,
  Chan_DisparityL_Y = 11,
  Chan_DisparityR_X = 12,
  Chan_DisparityR_Y = 13,
  Chan_Unused = 18,
  Chan_FirstNamed = 20,
};

// Largest number a channel can have; lookups that would create more channels fail.
constexpr int kMaxChannels = 1024;

// The channel of a full name ("rgba.red", "disparityL.x"); the short names "red", "green", "blue",
// "alpha" and "Z" are accepted too. With create set, an unknown name that has the form layer.channel
// (both parts non-empty, no spaces) gets the next free number; otherwise, or when no number is left,
// the answer is Chan_Black. Thread-safe.
Channel getChannel(const char* name, bool create = true);

// The full name of a channel ("rgba.red"); "none" for Chan_Black or an unknown number.
std::string getName(Channel channel);

// The layer part of the channel's name ("rgba" for rgba.red); empty for unnamed channels.
std::string getLayerName(Channel channel);

// One past the highest channel number in use.
int channelCount();

} // namespace Qv::Image
