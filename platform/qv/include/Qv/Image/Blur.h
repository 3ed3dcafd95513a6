#pragma once

#include "Qv/Image/ImagePlane.h"
#include "Qv/Image/Iop.h"

#include <memory>
#include <mutex>

namespace Qv::Image {

// A Gaussian blur of input 0, as a child op a node owns and renders through:
//
//   blur = std::make_unique<Blur>(node());
//   blur->parent(this);
//   blur->size(16, 16);
//   blur->set_input(0, source);
//   blur->validate(true);
//   blur->request(box, channels, 1);
//   blur->sample(x, y, 1, 1, &filter, pixel);    // or get rows, or a tile
//
// size(w, h) spreads each pixel over w columns and h rows: a Gaussian of standard deviation size / 6,
// cut at three deviations (size 0 leaves that axis unchanged). The channels() set limits what is
// blurred (default all); other channels pass through. Pixels outside the input's bounding box read as
// 0; the output box grows by the blur's reach. The blurred pixels are computed once per request
// (rows in parallel) and rows served from them.
class Blur : public Iop {
public:
  explicit Blur(Node* node);
  ~Blur() override;

  const char* Class() const override { return "Blur"; }
  const char* node_help() const override { return "Blurs its input with a Gaussian."; }

  void size(double w, double h);
  double width() const { return _width; }
  double height() const { return _height; }
  void channels(const ChannelSet& set);
  using Iop::channels;

  void append(Hash& hash) override;
  void engine(int y, int x, int r, const ChannelSet& channels, Row& row) override;

protected:
  void _validate(bool forReal) override;
  void _request(int x, int y, int r, int t, const ChannelSet& channels, int count) override;
  void _invalidate() override;

private:
  int reachX() const;
  int reachY() const;
  void computeBlurred();

  double _width = 0.0;
  double _height = 0.0;
  ChannelSet _blurChannels = ChannelSet::all();
  std::mutex _computeLock;
  bool _computed = false;
  ImagePlane _blurred;
};

} // namespace Qv::Image
