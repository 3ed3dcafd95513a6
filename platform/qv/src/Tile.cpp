/*
 * Fetches a rectangle of an op's pixels into an image plane and offers checked reads from it. The
 * constructor clips the box and channels to what the op has, then fills the plane through the
 * ratchet, on this thread or with fetchPlane(). lookupLine() gives direct access to a line, while
 * at() clamps positions to the edge.
 */
#include "Qv/Image/Tile.h"

#include "CurrentFailure.h"

#include "Qv/Image/InterestRatchet.h"
#include "Qv/Image/Iop.h"
#include "Qv/Image/Row.h"

#include <algorithm>

namespace Qv::Image {

namespace {

// Fills the plane row by row on this thread, stopping at an abort (the rest stays 0). A failure is the
// node's error; the plane is then left without pixels when memory for it could not be had.
void FillOnThisThread(Iop& op, ImagePlane& plane) {
  const Box& box = plane.bounds();
  const std::vector<Channel> channels = plane.channels().channels();
  try {
    plane.makeWritable();
    Row row(box.x(), box.r());
    for (int y = box.y(); y < box.t() && !op.aborted(); ++y) {
      op.get(y, box.x(), box.r(), plane.channels(), row);
      for (std::size_t c = 0; c < channels.size(); ++c)
        for (int x = box.x(); x < box.r(); ++x) plane.writableAt(x, y, int(c)) = row[channels[c]][x];
    }
  } catch (...) {
    reportCurrentFailure(op, box, "rendering rows");
  }
}

}  // namespace

RawGeneralTile::RawGeneralTile(Iop& op, const Box& box, const ChannelSet& channels, bool multiThreaded,
                               bool control, InterestRatchet* ratchet) {
  // Comes first because the clipping below reads the op's box and channels.
  if (!op.validated()) op.validate(true);
  Box own = box;
  own.intersect(op.info().box());
  // Gives an empty intersection zero width and height, whatever edges the clipping left.
  if (own.empty()) own = Box(own.x(), own.y(), own.x(), own.y());
  const ChannelSet held = channels & op.channels();
  if (ratchet) {
    _plane = ratchet->plane(op, own, held);
  } else if (!multiThreaded) {
    _plane = ImagePlane(own, false, held);
    FillOnThisThread(op, _plane);
  } else {
    _plane = ImagePlane(own, false, held);
    op.fetchPlane(_plane);
  }
  _aborted = control && op.aborted();
}

const float* RawGeneralTile::lookupLine(Channel z, int y) const {
  const int c = _plane.chanNo(z);
  if (c < 0 || y < this->y() || y >= t() || !_plane.readable()) return nullptr;
  // Shifted by -x() so that the caller indexes with image x.
  return _plane.readable() + _plane.offset(x(), y, c) - x();
}

float GeneralTile::at(Channel z, int px, int py) const {
  // The empty box must be ruled out before clamping, which needs x() <= r() - 1. For x from 0 to
  // 50, position 60 then reads pixel 49.
  if (box().empty() || !hasChannel(z) || !_plane.readable()) return 0.0f;
  px = std::clamp(px, x(), r() - 1);
  py = std::clamp(py, y(), t() - 1);
  return _plane.at(px, py, _plane.chanNo(z));
}

float GeneralTile::Line::operator[](int x) const { return _tile.at(_z, x, _y); }

} // namespace Qv::Image
