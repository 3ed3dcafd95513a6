#pragma once

#include "Qv/Image/Box.h"
#include "Qv/Image/ChannelSet.h"
#include "Qv/Image/ImagePlane.h"

namespace Qv::Image {

class Iop;
class InterestRatchet;

// A read-only block of an image node's output: a box and a set of channels, computed when the tile is
// made (rows on the host's worker threads) and held until it is destroyed. The tile's own box is the
// asked box cut to the node's bounding box, so it may be smaller than asked (empty when they do not
// meet). A channel the node does not have is absent: hasChannel answers false and lookupLine null.
// When the render is aborted while the tile is filled, aborted() answers true and the rows not
// computed read as 0.
//
//   RawGeneralTile tile(source, Box(x, y, r, t), channels);
//   for (int row = tile.y(); row < tile.t(); ++row)
//     if (const float* line = tile.lookupLine(Chan_Red, row))
//       use(line[tile.x()] .. line[tile.r() - 1]);   // indexed by absolute column
class RawGeneralTile {
public:
  // control true makes aborted() report the render's abort state. With multiThreaded the rows are
  // computed on the host's worker threads (and shared with every other fetch of the same box and
  // channels in the render); without it, one after the other on the calling thread. A ratchet, when
  // given, keeps the pixels, so that another tile or sample of the same node, box and channels through
  // it computes nothing again (the ratchet fetches on the worker threads).
  RawGeneralTile(Iop& op, const Box& box, const ChannelSet& channels, bool multiThreaded = true,
                 bool control = true, InterestRatchet* ratchet = nullptr);

  const Box& box() const { return _plane.bounds(); }
  int x() const { return box().x(); }
  int y() const { return box().y(); }
  int r() const { return box().r(); }
  int t() const { return box().t(); }
  // The channels the tile holds (those asked that the node has).
  const ChannelSet& channels() const { return _plane.channels(); }
  bool hasChannel(Channel z) const { return _plane.chanNo(z) >= 0; }
  bool aborted() const { return _aborted; }

  // Row y of channel z, indexed by absolute column in [x(), r()); null when z is absent or y is
  // outside [y(), t()).
  const float* lookupLine(Channel z, int y) const;

protected:
  ImagePlane _plane;
  bool _aborted = false;
};

// A tile that also reads single pixels, clamping positions to its box (an empty tile reads 0).
//
//   GeneralTile tile(source, box, Mask_RGBA);
//   float red = tile[Chan_Red][row][column];
class GeneralTile : public RawGeneralTile {
public:
  using RawGeneralTile::RawGeneralTile;

  // The value of channel z at (x, y), the position clamped into the box; 0 for an absent channel.
  float at(Channel z, int x, int y) const;

  class Line {
  public:
    float operator[](int x) const;

  private:
    friend class GeneralTile;
    Line(const GeneralTile& tile, Channel z, int y) : _tile(tile), _z(z), _y(y) {}
    const GeneralTile& _tile;
    Channel _z;
    int _y;
  };
  class ChannelRows {
  public:
    Line operator[](int y) const { return Line(_tile, _z, y); }

  private:
    friend class GeneralTile;
    ChannelRows(const GeneralTile& tile, Channel z) : _tile(tile), _z(z) {}
    const GeneralTile& _tile;
    Channel _z;
  };
  ChannelRows operator[](Channel z) const { return ChannelRows(*this, z); }
};

} // namespace Qv::Image
