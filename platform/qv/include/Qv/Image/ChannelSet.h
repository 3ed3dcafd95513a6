#pragma once

#include "Qv/Image/Channel.h"

#include <array>
#include <cstdint>
#include <initializer_list>
#include <iosfwd>
#include <vector>

namespace Qv::Image {

// A set of channels, ordered by channel number. A set made with ChannelSet::all() stands for every
// channel, including those created later; it contains every channel above 0, and its size and
// iteration cover the channels that exist at the time of the call.
class ChannelSet {
public:
  ChannelSet() = default;
  ChannelSet(Channel c) { add(c); }
  ChannelSet(std::initializer_list<Channel> channels) {
    for (Channel c : channels) add(c);
  }

  static ChannelSet all();
  static ChannelSet rgba() { return {Chan_Red, Chan_Green, Chan_Blue, Chan_Alpha}; }
  static ChannelSet rgb() { return {Chan_Red, Chan_Green, Chan_Blue}; }

  bool isAll() const { return _all; }
  bool empty() const;
  // Number of channels (for an all-set, the channels that exist now).
  int size() const;
  bool contains(Channel c) const;
  // True when every channel of other is in this set.
  bool contains(const ChannelSet& other) const;

  // Channel 0 and numbers outside 1..kMaxChannels-1 are ignored.
  void add(Channel c);
  void remove(Channel c);
  void clear() { *this = ChannelSet(); }

  ChannelSet& operator+=(const ChannelSet& other);
  ChannelSet& operator-=(const ChannelSet& other);
  ChannelSet& operator&=(const ChannelSet& other);
  ChannelSet operator+(const ChannelSet& other) const { return ChannelSet(*this) += other; }
  ChannelSet operator-(const ChannelSet& other) const { return ChannelSet(*this) -= other; }
  ChannelSet operator&(const ChannelSet& other) const { return ChannelSet(*this) &= other; }
  ChannelSet intersection(const ChannelSet& other) const { return *this & other; }
  bool operator==(const ChannelSet& other) const;

  // Channels in increasing order.
  std::vector<Channel> channels() const;
  // The lowest channel, or Chan_Black for an empty set.
  Channel first() const;
  // Position of c among the set's channels in increasing order, or -1 when absent.
  int indexOf(Channel c) const;

  // Calls f(Channel) for each channel in increasing order.
  template <class F> void forEach(F&& f) const {
    for (Channel c : channels()) f(c);
  }

private:
  static constexpr int kWords = kMaxChannels / 64;
  ChannelSet materialised() const;

  std::array<std::uint64_t, kWords> _bits{};
  bool _all = false;
};

// Prints the set as "{rgba.red, rgba.green}" or "{all}".
std::ostream& operator<<(std::ostream& out, const ChannelSet& set);

} // namespace Qv::Image
