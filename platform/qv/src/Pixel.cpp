/*
 * Holds one float per channel, indexed directly by channel number; channels outside the set read
 * as zero.
 */
#include "Qv/Image/Pixel.h"

#include <algorithm>

namespace Qv::Image {

Pixel::Pixel(const ChannelSet& channels, InterestRatchet* ratchet) : _ratchet(ratchet) { setChannels(channels); }

void Pixel::setChannels(const ChannelSet& channels) {
  _channels = channels;
  int top = 0;
  for (Channel z : channels.channels()) top = std::max(top, int(z));
  // Channels 1 and 4 need five slots. Old values are discarded.
  _values.assign(std::size_t(top) + 1, 0.0f);
}

float& Pixel::operator[](Channel z) {
  if (z > 0 && std::size_t(z) < _values.size() && _channels.contains(z)) return _values[std::size_t(z)];
  // Writes to an absent channel land here and are reset on the next such access.
  _scratch = 0.0f;
  return _scratch;
}

float Pixel::operator[](Channel z) const {
  return z > 0 && std::size_t(z) < _values.size() && _channels.contains(z) ? _values[std::size_t(z)] : 0.0f;
}

void Pixel::erase() { std::fill(_values.begin(), _values.end(), 0.0f); }

} // namespace Qv::Image
