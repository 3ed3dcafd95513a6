#include "Qv/Image/Tile.h"

#include "Qv/Image/InterestRatchet.h"
#include "Qv/Image/Iop.h"

#include <algorithm>

namespace Qv::Image {

RawGeneralTile::RawGeneralTile(Iop& op, const Box& box, const ChannelSet& channels, bool /*multiThreaded*/,
                               bool control, InterestRatchet* ratchet) {
  if (!op.validated()) op.validate(true);
  Box own = box;
  own.intersect(op.info().box());
  if (own.empty()) own = Box(own.x(), own.y(), own.x(), own.y());
  const ChannelSet held = channels & op.channels();
  if (ratchet) {
    _plane = ratchet->plane(op, own, held);
  } else {
    _plane = ImagePlane(own, false, held);
    op.fetchPlane(_plane);
  }
  _aborted = control && op.aborted();
}

const float* RawGeneralTile::lookupLine(Channel z, int y) const {
  const int c = _plane.chanNo(z);
  if (c < 0 || y < this->y() || y >= t() || !_plane.readable()) return nullptr;
  return _plane.readable() + _plane.offset(x(), y, c) - x();
}

float GeneralTile::at(Channel z, int px, int py) const {
  if (box().empty() || !hasChannel(z) || !_plane.readable()) return 0.0f;
  px = std::clamp(px, x(), r() - 1);
  py = std::clamp(py, y(), t() - 1);
  return _plane.at(px, py, _plane.chanNo(z));
}

float GeneralTile::Line::operator[](int x) const { return _tile.at(_z, x, _y); }

} // namespace Qv::Image
