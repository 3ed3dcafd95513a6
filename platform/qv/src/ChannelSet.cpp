/*
 * Stores a set of image channels as one bit per channel, bit c % 64 of word c / 64. A separate
 * _all flag stands for every channel without setting any bits, and materialised() turns it into
 * plain bits for the channels known at that moment. Channel 0 and numbers from kMaxChannels up
 * cannot be members, so adding or removing them does nothing.
 */
#include "Qv/Image/ChannelSet.h"

#include <bit>
#include <ostream>

namespace Qv::Image {

ChannelSet ChannelSet::all() {
  ChannelSet s;
  s._all = true;
  return s;
}

ChannelSet ChannelSet::materialised() const {
  if (!_all) return *this;
  ChannelSet s;
  const int n = channelCount();
  for (int c = 1; c < n; ++c) s.add(Channel(c));
  return s;
}

bool ChannelSet::empty() const {
  if (_all) return false;
  for (auto w : _bits)
    if (w) return false;
  return true;
}

int ChannelSet::size() const {
  if (_all) return materialised().size();
  int n = 0;
  for (auto w : _bits) n += std::popcount(w);
  return n;
}

bool ChannelSet::contains(Channel c) const {
  if (c <= 0 || c >= kMaxChannels) return false;
  // With _all set, a number in range counts as contained even at or above channelCount(), where
  // materialised() stops.
  if (_all) return true;
  return (_bits[c / 64] >> (c % 64)) & 1u;
}

bool ChannelSet::contains(const ChannelSet& other) const {
  if (_all) return true;
  const ChannelSet o = other.materialised();
  for (int i = 0; i < kWords; ++i)
    if (o._bits[i] & ~_bits[i]) return false;
  return true;
}

void ChannelSet::add(Channel c) {
  if (c <= 0 || c >= kMaxChannels || _all) return;
  // The one is 64 bits wide because c % 64 reaches 63, past the shift range of an int.
  _bits[c / 64] |= std::uint64_t(1) << (c % 64);
}

void ChannelSet::remove(Channel c) {
  if (c <= 0 || c >= kMaxChannels) return;
  // Removing a channel ends the open-ended state: the set becomes the channels known now, less c.
  if (_all) *this = materialised();
  _bits[c / 64] &= ~(std::uint64_t(1) << (c % 64));
}

ChannelSet& ChannelSet::operator+=(const ChannelSet& other) {
  if (_all) return *this;
  if (other._all) return *this = other;
  for (int i = 0; i < kWords; ++i) _bits[i] |= other._bits[i];
  return *this;
}

ChannelSet& ChannelSet::operator-=(const ChannelSet& other) {
  if (other._all) return *this = ChannelSet();
  if (_all) *this = materialised();
  for (int i = 0; i < kWords; ++i) _bits[i] &= ~other._bits[i];
  return *this;
}

ChannelSet& ChannelSet::operator&=(const ChannelSet& other) {
  if (other._all) return *this;
  if (_all) return *this = other;
  for (int i = 0; i < kWords; ++i) _bits[i] &= other._bits[i];
  return *this;
}

bool ChannelSet::operator==(const ChannelSet& other) const {
  if (_all && other._all) return true;
  if (!_all && !other._all) return _bits == other._bits;
  const ChannelSet a = materialised(), b = other.materialised();
  return a._bits == b._bits;
}

std::vector<Channel> ChannelSet::channels() const {
  const ChannelSet s = materialised();
  std::vector<Channel> out;
  for (int i = 0; i < kWords; ++i) {
    std::uint64_t w = s._bits[i];
    while (w) {
      const int b = std::countr_zero(w);
      out.push_back(Channel(i * 64 + b));
      // Clears the lowest set bit, so channels come out in ascending order: binary 1010 gives bit
      // 1, then bit 3.
      w &= w - 1;
    }
  }
  return out;
}

Channel ChannelSet::first() const {
  if (_all) return channelCount() > 1 ? Chan_Red : Chan_Black;
  for (int i = 0; i < kWords; ++i)
    if (_bits[i]) return Channel(i * 64 + std::countr_zero(_bits[i]));
  return Chan_Black;
}

int ChannelSet::indexOf(Channel c) const {
  if (!contains(c)) return -1;
  if (_all) return c - 1;
  int n = 0;
  for (int i = 0; i < c / 64; ++i) n += std::popcount(_bits[i]);
  // Mask of the bits below c in its own word. For {1, 3, 66}, indexOf(66) counts 2 in word 0, and
  // the mask 3 finds nothing below bit 2 of word 1, so the index is 2.
  const std::uint64_t below = (std::uint64_t(1) << (c % 64)) - 1;
  return n + std::popcount(_bits[c / 64] & below);
}

std::ostream& operator<<(std::ostream& out, const ChannelSet& set) {
  if (set.isAll()) return out << "{all}";
  out << '{';
  bool first = true;
  for (Channel c : set.channels()) {
    out << (first ? "" : ", ") << getName(c);
    first = false;
  }
  return out << '}';
}

} // namespace Qv::Image
