/*
 * Holds one line of floats per channel for x from _x up to, but not including, _r, allocated as
 * zeros when first asked for writing. Pointers are handed out shifted by -_x, so callers index
 * with image x: in a row from 10 to 20, p[10] is the first float.
 */
#include "Qv/Image/Row.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace Qv::Image {

Row::Row(int x, int r) : _x(x), _r(r) {
  if (r < x) throw std::invalid_argument("Row: right edge is left of the left edge");
}

float* Row::writable(Channel z) {
  if (z <= 0 || z >= kMaxChannels) return nullptr;
  if (int(_data.size()) <= z) _data.resize(z + 1);
  if (!_data[z]) {
    const std::size_t n = std::size_t(_r - _x);
    // An empty row still gets one float, so null keeps meaning "not allocated".
    _data[z].reset(new float[n ? n : 1]());
  }
  return _data[z].get() - _x;
}

const float* Row::operator[](Channel z) const {
  if (z > 0 && z < int(_data.size()) && _data[z]) return _data[z].get() - _x;
  // A channel that was never written reads as zeros.
  if (!_zeros) _zeros.reset(new float[std::size_t(std::max(_r - _x, 1))]());
  return _zeros.get() - _x;
}

bool Row::has(Channel z) const { return z > 0 && z < int(_data.size()) && _data[z]; }

void Row::erase(Channel z, int x, int r) {
  x = std::max(x, _x);
  r = std::min(r, _r);
  if (r <= x) return;
  float* p = writable(z);
  if (p) std::fill(p + x, p + r, 0.0f);
}

void Row::copy(const Row& source, const ChannelSet& channels, int x, int r) {
  x = std::max({x, _x, source._x});
  r = std::min({r, _r, source._r});
  if (r <= x) return;
  // A channel the source never wrote is copied as zeros, overwriting what was here.
  for (Channel z : channels.channels()) {
    float* d = writable(z);
    if (d) std::memcpy(d + x, source[z] + x, sizeof(float) * std::size_t(r - x));
  }
}

} // namespace Qv::Image
