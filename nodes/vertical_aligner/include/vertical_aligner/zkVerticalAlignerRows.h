#pragma once

// The row engines of B_VerticalAligner: every output row of a view of the pair resampled through the
// sampler's correction, on the host's worker threads.
//
// A request's channels fall into four groups:
//   - warp coordinates, the two STMap channels: per pixel the source position it samples divided by the
//     width and height of the source format;
//   - disparity, channels 10 to 13: rewritten to lead from the corrected position of a pixel to the
//     corrected position of its match (also in a view that is not corrected, as the other view moves);
//   - motion, channels 6 to 9: the end point corrected with this view's correction (a view that is not
//     corrected passes them through with the image);
//   - image, every other channel: the source sampled at the corrected position with the node's filter.
// Each engine visits the pixel centres (i + 0.5, y + 0.5) of [x, r) and returns without writing when the
// render has been interrupted.
//
// The engines only read the node's state left by the last validation; each call owns its interest
// ratchet and pixel record.

#include "vertical_aligner/zkVerticalAlignerSampler.h"

#include <Qv/Image/Channel.h>
#include <Qv/Image/ChannelSet.h>

#include <functional>

namespace Qv::Image {
class Filter;
class Iop;
class Row;
struct Vector2;
} // namespace Qv::Image

namespace Zelkor::Binoq {

// What the engines read of the node, set at every validation.
struct B_VerticalAlignerRowSources {
  // The source in the rendered view (the node's split input 0); rows of a view without correction are
  // fetched from it unchanged.
  Qv::Image::Iop* source = nullptr;
  // The filter of image samples (the node's "filter" knob).
  Qv::Image::Filter* filter = nullptr;
  // The warp-coordinate channels "vaSTMap.u" and "vaSTMap.v".
  Qv::Image::Channel stMapU = Qv::Image::Chan_Black;
  Qv::Image::Channel stMapV = Qv::Image::Chan_Black;
  // Width and height of the format of the source in the rendered view.
  float formatWidth = 1.0f;
  float formatHeight = 1.0f;
  // The rendered view receives the correction (a view of the pair with an analysis).
  bool correctCurrentView = false;
  // True once the host has aborted or cancelled the render (none: never).
  std::function<bool()> isInterrupted;
};

class B_VerticalAlignerRowEngine {
public:
  explicit B_VerticalAlignerRowEngine(const B_VerticalAlignerSampler& sampler) : _sampler(sampler) {}

  void setSources(const B_VerticalAlignerRowSources& sources) { _sources = sources; }

  // Writes [x, r) of row y for the channels: the groups above, each by its engine.
  void engine(int y, int x, int r, const Qv::Image::ChannelSet& channels, Qv::Image::Row& row) const;
  // The channels other than the warp coordinates (image, disparity, motion).
  void samplingEngine(int y, int x, int r, const Qv::Image::ChannelSet& channels, Qv::Image::Row& row) const;
  // Image rows: the source sampled at the corrected position of every pixel.
  void sampleEngine(int y, int x, int r, const Qv::Image::ChannelSet& channels, Qv::Image::Row& row) const;
  void disparityEngine(int y, int x, int r, const Qv::Image::ChannelSet& channels, Qv::Image::Row& row) const;
  void motionEngine(int y, int x, int r, const Qv::Image::ChannelSet& channels, Qv::Image::Row& row) const;
  void stMapEngine(int y, int x, int r, const Qv::Image::ChannelSet& channels, Qv::Image::Row& row) const;

  // A downstream op's point sample of the node: the source sampled at the corrected centre with a 1 x 1
  // footprint and the node's filter, whatever footprint and filter the caller gave.
  void sample(const Qv::Image::Vector2& centre, Qv::Image::Pixel& pixel) const;

private:
  bool interrupted() const { return _sources.isInterrupted && _sources.isInterrupted(); }

  const B_VerticalAlignerSampler& _sampler;
  B_VerticalAlignerRowSources _sources;
};

} // namespace Zelkor::Binoq
