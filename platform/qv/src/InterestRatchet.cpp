#include "Qv/Image/InterestRatchet.h"

#include "Qv/Image/Iop.h"

namespace Qv::Image {

const ImagePlane& InterestRatchet::plane(Iop& op, const Box& box, const ChannelSet& channels) {
  const Key key{&op, box.x(), box.y(), box.r(), box.t(), channels.channels()};
  auto it = _planes.find(key);
  if (it != _planes.end()) return it->second;
  ImagePlane fetched(box, false, channels);
  op.fetchPlane(fetched);
  return _planes.emplace(key, std::move(fetched)).first->second;
}

} // namespace Qv::Image
