#pragma once

#include <string>
#include <string_view>

namespace Tembra {

// Names of channels in image files against the host's channel names ("layer.channel").
//
// The colour channels are "R", "G", "B", "A" in files and "rgba.red", "rgba.green", "rgba.blue",
// "rgba.alpha" in the host. A bare "Z" in a file is "depth.Z". Every other channel keeps its name,
// so EXR layers such as "disparityL.x", "forward.u", "depth.Z" or "mask_occlusion.alpha" map to
// the host channels of the same name. A name without a layer ("mask") goes to the layer "other".

// The host name of a channel read from a file ("R" -> "rgba.red", "disparityL.x" -> itself).
std::string HostChannelName(std::string_view fileChannel);

// The name under which a host channel is written to a file ("rgba.red" -> "R", "other.mask" ->
// "mask"). HostChannelName of the result is always the channel again ("other.R" stays "other.R").
std::string FileChannelName(std::string_view hostChannel);

// True for the four colour channels rgba.red, rgba.green, rgba.blue, rgba.alpha.
bool IsColourChannel(std::string_view hostChannel);

// Position of a colour channel in RGBA order (0-3), or -1 for any other channel.
int ColourChannelIndex(std::string_view hostChannel);

}  // namespace Tembra
