/*
 * Fills output rows, or a single pixel, of the corrected picture. A request is split by channel:
 * ST map channels first, then disparity, motion and plain image channels, each group with its own
 * pixel loop. The loops ask _sampler where an output pixel comes from or what its corrected vector
 * is, while _sources names the input, the filter and the ST map channels. The methods are const
 * and keep their working data on the stack. An interrupted call returns early and leaves the rest
 * of the row unwritten.
 */
#include "vertical_aligner/zkVerticalAlignerRows.h"

#include <Qv/Image/InterestRatchet.h>
#include <Qv/Image/Iop.h>
#include <Qv/Image/Pixel.h>
#include <Qv/Image/Row.h>

namespace Zelkor::Binoq {

using Qv::Image::Channel;
using Qv::Image::ChannelSet;
using Qv::Image::InterestRatchet;
using Qv::Image::Pixel;
using Qv::Image::Row;

namespace {

const ChannelSet kDisparityChannels{Qv::Image::Chan_DisparityL_X, Qv::Image::Chan_DisparityL_Y,
                                    Qv::Image::Chan_DisparityR_X, Qv::Image::Chan_DisparityR_Y};
const ChannelSet kMotionChannels{Qv::Image::Chan_Forward_U, Qv::Image::Chan_Forward_V, Qv::Image::Chan_Backward_U,
                                 Qv::Image::Chan_Backward_V};

// The channels' samples in the row, made writable before the pixel loop.
std::vector<std::pair<Channel, float*>> WritableChannels(const ChannelSet& channels, Row& row)
{
  // Channels for which the row gives no writable samples are left out here, so the pixel loop can
  // write without checking pointers.
  std::vector<std::pair<Channel, float*>> out;
  channels.forEach([&](Channel z) {
    if (float* samples = row.writable(z)) {
      out.emplace_back(z, samples);
    }
  });
  return out;
}

// A pixel loop over [x, r) of row y at the pixel centres: fill(cx, cy, pixel) computes the pixel, whose
// channels are then copied into the row.
template <typename Fill>
void PixelLoop(int y, int x, int r, const ChannelSet& channels, Row& row, Fill fill)
{
  const auto out = WritableChannels(channels, row);
  InterestRatchet ratchet;
  // One Pixel serves the whole span, so fill must set or erase its channels; otherwise the values
  // of pixel i - 1 would carry over into pixel i.
  Pixel pixel(channels, &ratchet);
  const float cy = float(y + 0.5);
  for (int i = x; i < r; ++i) {
    fill(float(i + 0.5), cy, pixel);
    for (const auto& [z, samples] : out) {
      // The samples are indexed by absolute x, not by the distance from the start of the span.
      samples[i] = pixel[z];
    }
  }
}

} // namespace

void B_VerticalAlignerRowEngine::engine(int y, int x, int r, const ChannelSet& channels, Row& row) const
{
  if (interrupted()) {
    return;
  }
  const ChannelSet stMapChannels{_sources.stMapU, _sources.stMapV};
  const ChannelSet stMap = channels & stMapChannels;
  // A channel chosen for the ST map is taken out here, so it is not also filled as image,
  // disparity or motion.
  const ChannelSet others = channels - stMapChannels;
  if (!others.empty()) {
    samplingEngine(y, x, r, others, row);
  }
  if (!stMap.empty() && !interrupted()) {
    stMapEngine(y, x, r, stMap, row);
  }
}

void B_VerticalAlignerRowEngine::samplingEngine(int y, int x, int r, const ChannelSet& channels, Row& row) const
{
  if (interrupted()) {
    return;
  }
  const ChannelSet disparity = channels & kDisparityChannels;
  // Motion is rewritten only if this view is corrected; otherwise its channels stay in the image
  // set and are copied through. Disparity is split off in either case, because a correction of the
  // other view moves the match too.
  const ChannelSet motion = _sources.correctCurrentView ? channels & kMotionChannels : ChannelSet();
  const ChannelSet image = channels - disparity - motion;
  if (!image.empty()) {
    if (_sources.correctCurrentView) {
      sampleEngine(y, x, r, image, row);
    } else if (_sources.source) {
      // An uncorrected view is copied row for row, with no filtering.
      _sources.source->get(y, x, r, image, row);
    }
  }
  if (!disparity.empty()) {
    disparityEngine(y, x, r, disparity, row);
  }
  if (!motion.empty()) {
    motionEngine(y, x, r, motion, row);
  }
}

void B_VerticalAlignerRowEngine::sampleEngine(int y, int x, int r, const ChannelSet& channels, Row& row) const
{
  if (interrupted() || !_sources.source) {
    return;
  }
  Qv::Image::Iop& source = *_sources.source;
  PixelLoop(y, x, r, channels, row, [&](float cx, float cy, Pixel& pixel) {
    float xs, ys, dy;
    // The local shift is already contained in ys, so dy is not needed here.
    _sampler.calculateSamplePoint(cx, cy, xs, ys, dy, pixel.getInterestRatchet());
    source.sample(xs, ys, 1.0f, 1.0f, _sources.filter, pixel);
  });
}

void B_VerticalAlignerRowEngine::disparityEngine(int y, int x, int r, const ChannelSet& channels, Row& row) const
{
  if (interrupted()) {
    return;
  }
  // No test of the source is needed: the sampler reads its own disparity inputs and gives zero
  // vectors when it has none.
  PixelLoop(y, x, r, channels, row,
            [&](float cx, float cy, Pixel& pixel) { _sampler.calculateAlignedDisparity(cx, cy, pixel); });
}

void B_VerticalAlignerRowEngine::motionEngine(int y, int x, int r, const ChannelSet& channels, Row& row) const
{
  if (interrupted() || !_sources.source) {
    return;
  }
  Qv::Image::Iop& source = *_sources.source;
  PixelLoop(y, x, r, channels, row,
            [&](float cx, float cy, Pixel& pixel) { _sampler.calculateAlignedMotion(source, cx, cy, pixel); });
}

void B_VerticalAlignerRowEngine::stMapEngine(int y, int x, int r, const ChannelSet& channels, Row& row) const
{
  if (interrupted()) {
    return;
  }
  // Either pointer may be null, when its channel was not requested or is not writable; the
  // position is computed once for both.
  float* u = channels.contains(_sources.stMapU) ? row.writable(_sources.stMapU) : nullptr;
  float* v = channels.contains(_sources.stMapV) ? row.writable(_sources.stMapV) : nullptr;
  InterestRatchet ratchet;
  const float cy = float(y + 0.5);
  for (int i = x; i < r; ++i) {
    float xs, ys, dy;
    _sampler.calculateSamplePoint(float(i + 0.5), cy, xs, ys, dy, &ratchet);
    if (u) {
      // Positions are stored as fractions of the format: xs = 480 with a formatWidth of 1920 gives
      // 0.25.
      u[i] = xs / _sources.formatWidth;
    }
    if (v) {
      v[i] = ys / _sources.formatHeight;
    }
  }
}

void B_VerticalAlignerRowEngine::sample(const Qv::Image::Vector2& centre, Pixel& pixel) const
{
  if (!_sources.source) {
    // Without a source the pixel is cleared, whereas the row loops leave their row untouched.
    pixel.erase();
    return;
  }
  InterestRatchet ratchet;
  float xs, ys, dy;
  _sampler.calculateSamplePoint(centre.x, centre.y, xs, ys, dy, &ratchet);
  _sources.source->sample(xs, ys, 1.0f, 1.0f, _sources.filter, pixel);
}

} // namespace Zelkor::Binoq
