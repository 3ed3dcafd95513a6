/*
 * Translates channel names between image files and the host in both directions. Reading folds the
 * usual colour spellings into the four rgba names, turns Z into depth.Z and puts other undotted
 * names in the layer "other."; writing undoes this where the short name reads back as the same
 * channel. Colours are matched by position, so kHostColour, kFileColour and kAliases must keep the
 * same order.
 */
#include "Tembra/ChannelNames.h"

#include <array>

namespace Tembra {
namespace {

constexpr std::array<std::string_view, 4> kHostColour = {"rgba.red", "rgba.green", "rgba.blue",
                                                         "rgba.alpha"};
constexpr std::string_view kOtherLayer = "other.";
constexpr std::array<std::string_view, 4> kFileColour = {"R", "G", "B", "A"};

// Colour channel names that files use for RGBA, by position.
int FileColourIndex(std::string_view name) {
  static constexpr std::array<std::array<std::string_view, 5>, 4> kAliases = {{
      {"R", "r", "red", "rgba.R", "rgba.red"},
      {"G", "g", "green", "rgba.G", "rgba.green"},
      {"B", "b", "blue", "rgba.B", "rgba.blue"},
      {"A", "a", "alpha", "rgba.A", "rgba.alpha"},
  }};
  for (int i = 0; i < 4; ++i) {
    for (std::string_view alias : kAliases[static_cast<size_t>(i)]) {
      if (name == alias) return i;
    }
  }
  return -1;
}

}  // namespace

std::string HostChannelName(std::string_view fileChannel) {
  int colour = FileColourIndex(fileChannel);
  if (colour >= 0) return std::string(kHostColour[static_cast<size_t>(colour)]);
  if (fileChannel == "Z") return "depth.Z";
  // A name with a dot already has a layer and passes through unchanged, so depth.Z and other.R
  // survive being written and read again.
  if (fileChannel.find('.') == std::string_view::npos) return std::string(kOtherLayer) + std::string(fileChannel);
  return std::string(fileChannel);
}

std::string FileChannelName(std::string_view hostChannel) {
  int colour = ColourChannelIndex(hostChannel);
  if (colour >= 0) return std::string(kFileColour[static_cast<size_t>(colour)]);
  if (hostChannel.starts_with(kOtherLayer)) {
    // The bare name only when it reads back as this channel: "other.R" must not come back as red.
    const std::string_view bare = hostChannel.substr(kOtherLayer.size());
    // "other.mask" is written as "mask"; "other.Z" keeps its full name, because "Z" would read
    // back as depth.Z.
    if (HostChannelName(bare) == hostChannel) return std::string(bare);
  }
  return std::string(hostChannel);
}

bool IsColourChannel(std::string_view hostChannel) { return ColourChannelIndex(hostChannel) >= 0; }

int ColourChannelIndex(std::string_view hostChannel) {
  for (int i = 0; i < 4; ++i) {
    if (hostChannel == kHostColour[static_cast<size_t>(i)]) return i;
  }
  return -1;
}

}  // namespace Tembra
