#pragma once

#include "Qv/Image/Box.h"
#include "Qv/Image/ChannelSet.h"
#include "Qv/Image/ImagePlane.h"

#include <map>
#include <tuple>
#include <vector>

namespace Qv::Image {

class Iop;

// Remembers the pixels that tiles and samples fetched through it, so that the many samples of one row
// (or one call) read a node's pixels without asking the node again. Made by the caller for one call or
// one row and used on one thread; the pixels it holds live as long as it does.
class InterestRatchet {
public:
  InterestRatchet() = default;
  InterestRatchet(const InterestRatchet&) = delete;
  InterestRatchet& operator=(const InterestRatchet&) = delete;

  // The pixels of op over box and channels (planar), fetched on first use.
  const ImagePlane& plane(Iop& op, const Box& box, const ChannelSet& channels);
  // Forgets every plane.
  void clear() {
    _planes.clear();
    _last = nullptr;
  }
  // Number of planes held.
  int size() const { return int(_planes.size()); }

private:
  using Key = std::tuple<const Iop*, int, int, int, int, std::vector<Channel>>;
  std::map<Key, ImagePlane> _planes;
  // The plane the last call gave, and what it was asked for: the samples of a row ask for the same one.
  const ImagePlane* _last = nullptr;
  const Iop* _lastOp = nullptr;
  Box _lastBox;
  ChannelSet _lastChannels;
};

} // namespace Qv::Image
