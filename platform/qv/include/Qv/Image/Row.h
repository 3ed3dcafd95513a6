#pragma once

#include "Qv/Image/ChannelSet.h"

#include <memory>
#include <vector>

namespace Qv::Image {

// One row span [x, r) of float samples for any number of channels. Pointers are indexed by absolute
// column: row[z][x] .. row[z][r - 1]. A channel's samples exist once writable(z) has been called;
// reading a channel that was never written gives zeros.
class Row {
public:
  // Throws std::invalid_argument when r < x.
  Row(int x, int r);
  Row(const Row&) = delete;
  Row& operator=(const Row&) = delete;

  int getLeft() const { return _x; }
  int getRight() const { return _r; }

  // The samples of channel z for writing, allocated (zero-filled) on first use. Null for Chan_Black
  // or a channel number out of range.
  float* writable(Channel z);
  // The samples of channel z for reading (zeros when never written). Never null.
  const float* operator[](Channel z) const;
  bool has(Channel z) const;

  // Writes zeros into [x, r) of channel z.
  void erase(Channel z, int x, int r);
  void erase(Channel z) { erase(z, _x, _r); }
  // Copies [x, r) of the given channels from another row.
  void copy(const Row& source, const ChannelSet& channels, int x, int r);

private:
  int _x;
  int _r;
  std::vector<std::unique_ptr<float[]>> _data;
  mutable std::unique_ptr<float[]> _zeros;
};

} // namespace Qv::Image
