/*
 * Memoizes fetched planes by op, box and channels. The last answer is compared first, which spares
 * repeated requests the map search; otherwise the map is searched, and fetchPlane runs on a miss.
 */
#include "Qv/Image/InterestRatchet.h"

#include "Qv/Image/Iop.h"

namespace Qv::Image {

const ImagePlane& InterestRatchet::plane(Iop& op, const Box& box, const ChannelSet& channels) {
  if (_last && _lastOp == &op && _lastBox == box && _lastChannels == channels) return *_last;
  const Key key{&op, box.x(), box.y(), box.r(), box.t(), channels.channels()};
  auto it = _planes.find(key);
  if (it == _planes.end()) {
    ImagePlane fetched(box, false, channels);
    op.fetchPlane(fetched);
    it = _planes.emplace(key, std::move(fetched)).first;
  }
  _last = &it->second;
  _lastOp = &op;
  _lastBox = box;
  _lastChannels = channels;
  return *_last;
}

} // namespace Qv::Image
