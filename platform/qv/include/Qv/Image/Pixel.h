#pragma once

#include "Qv/Image/ChannelSet.h"

#include <vector>

namespace Qv::Image {

class InterestRatchet;

// A point in image coordinates (pixel centres at whole numbers + 0.5), or a derivative of one.
struct Vector2 {
  float x = 0.0f;
  float y = 0.0f;
};

// The values of one sample over a set of channels, filled by Iop::sample, and the interest ratchet the
// sample reads its pixels through (none: the sample fetches them itself).
class Pixel {
public:
  explicit Pixel(const ChannelSet& channels = ChannelSet(), InterestRatchet* ratchet = nullptr);

  const ChannelSet& channels() const { return _channels; }
  // Sets the channels; every value becomes 0.
  void setChannels(const ChannelSet& channels);

  // The value of channel z; channels outside the set read 0 and take no writes that last.
  float& operator[](Channel z);
  float operator[](Channel z) const;
  // Every value of the set becomes 0.
  void erase();

  InterestRatchet* getInterestRatchet() const { return _ratchet; }
  void setInterestRatchet(InterestRatchet* ratchet) { _ratchet = ratchet; }

private:
  ChannelSet _channels;
  std::vector<float> _values;  // by channel number
  float _scratch = 0.0f;
  InterestRatchet* _ratchet;
};

} // namespace Qv::Image
