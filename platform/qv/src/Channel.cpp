/*
 * Gives channel names process-wide numbers and translates between the two. Numbers below
 * Chan_FirstNamed are set when the registry is built; a new name takes the next number on request.
 * Lookups share the registry's lock, while adding a name holds it alone. Entries are not removed
 * or renumbered, so a Channel stays valid once handed out.
 */
#include "Qv/Image/Channel.h"

#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

namespace Qv::Image {

namespace {

struct ChannelRegistry {
  std::shared_mutex lock;
  std::vector<std::string> names;           // by number
  std::map<std::string, int, std::less<>> numbers;

  ChannelRegistry() {
    names.assign(Chan_FirstNamed, std::string());
    const char* fixed[] = {"none", "rgba.red", "rgba.green", "rgba.blue", "rgba.alpha", "depth.Z",
                           "forward.u", "forward.v", "backward.u", "backward.v", "disparityL.x",
                           "disparityL.y", "disparityR.x", "disparityR.y"};
    for (int i = 0; i < int(std::size(fixed)); ++i) names[i] = fixed[i];
    for (int i = 14; i < Chan_FirstNamed; ++i) names[i] = "reserved" + std::to_string(i);
    // Has to come before the index below is filled, so that "unnamed" is what finds Chan_Unused.
    names[Chan_Unused] = "unnamed";
    // Starts at 1, so "none" is not indexed and looking it up ends in Chan_Black.
    for (int i = 1; i < Chan_FirstNamed; ++i) numbers[names[i]] = i;
    // The short names serve lookup only; getName answers the full one, such as rgba.red.
    numbers["red"] = Chan_Red;
    numbers["green"] = Chan_Green;
    numbers["blue"] = Chan_Blue;
    numbers["alpha"] = Chan_Alpha;
    numbers["Z"] = Chan_Z;
  }
};

ChannelRegistry& registry() {
  static ChannelRegistry instance;
  return instance;
}

bool creatable(const std::string& name) {
  const auto dot = name.find('.');
  // Needs text on both sides of the first dot: a.b passes, .b and a. do not.
  if (dot == std::string::npos || dot == 0 || dot + 1 >= name.size()) return false;
  for (char c : name)
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || static_cast<unsigned char>(c) < 32) return false;
  return true;
}

} // namespace

Channel getChannel(const char* name, bool create) {
  if (!name || !*name) return Chan_Black;
  auto& reg = registry();
  const std::string key(name);
  {
    std::shared_lock read(reg.lock);
    auto it = reg.numbers.find(key);
    if (it != reg.numbers.end()) return Channel(it->second);
  }
  if (!create || !creatable(key)) return Chan_Black;
  std::unique_lock write(reg.lock);
  // Looked up again because another thread may have added the name between the two locks.
  auto it = reg.numbers.find(key);
  if (it != reg.numbers.end()) return Channel(it->second);
  const int number = int(reg.names.size());
  if (number >= kMaxChannels) return Chan_Black;
  reg.names.push_back(key);
  reg.numbers[key] = number;
  return Channel(number);
}

std::string getName(Channel channel) {
  auto& reg = registry();
  std::shared_lock read(reg.lock);
  if (channel <= 0 || channel >= int(reg.names.size())) return "none";
  return reg.names[channel];
}

std::string getLayerName(Channel channel) {
  const std::string name = getName(channel);
  // Splits at the last dot, so a.b.c has the layer a.b.
  const auto dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(0, dot);
}

int channelCount() {
  auto& reg = registry();
  std::shared_lock read(reg.lock);
  return int(reg.names.size());
}

} // namespace Qv::Image
