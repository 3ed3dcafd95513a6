// The vectors the aligner rewrites: disparity leading to the corrected match in the other view, motion
// leading to the corrected end point in the same view.

#include "vertical_aligner/zkVerticalAlignerSampler.h"

#include <Qv/Image/Iop.h>
#include <Qv/Image/Pixel.h>

namespace Zelkor::Binoq {

using Qv::Image::Channel;
using Qv::Image::ChannelSet;
using Qv::Image::InterestRatchet;
using Qv::Image::Pixel;

// Goes from the output pixel to its input point, adds the input disparity to reach the match in
// the opposite input, and sends that through the opposite view's forward mapping. The result is
// the distance from the output pixel to the moved match.
void B_VerticalAlignerSampler::alignedDisparity(bool thisView, float x, float y, float& dx, float& dy,
                                                InterestRatchet* ratchet) const
{
  dx = dy = 0.0f;
  if (!_disparity) {
    return;
  }
  const ViewRole view = role(thisView);
  float xs, ys, shift;
  // Passing false measures the shift even when this view is not aligned, since the step below may
  // need it for the opposite view.
  samplePoint(view, false, x, y, xs, ys, shift, ratchet);
  Pixel disparity(view.disparityChannels, ratchet);
  // The vector itself comes from the unblurred disparity; the blurred one serves only for the
  // local shift.
  _disparity->sample(xs, ys, 1.0f, 1.0f, &_disparityFilter, disparity);
  double mx = xs + disparity[view.disparityX];
  double my = ys + disparity[view.disparityY];
  forwardMapping(role(!thisView), mx, my);
  // With both views corrected, or only the opposite one, the opposite view moves its content by the same
  // local shift.
  if (_viewFactor < 1.0f || !view.aligned) {
    // With identity corrections, _localCorrection 1, both views aligned and a constant vertical
    // disparity of 4, y = 100 gives a shift of -2: the sample is at 98, its match at 102, and
    // adding -2 gives 100, so the vertical disparity left is 0.
    my += shift;
  }
  dx = float(mx) - x;
  dy = float(my) - y;
}

void B_VerticalAlignerSampler::calculateAlignedDisparity(float x, float y, float& dx, float& dy,
                                                         InterestRatchet* ratchet) const
{
  alignedDisparity(true, x, y, dx, dy, ratchet);
}

void B_VerticalAlignerSampler::calculateAlignedDisparityForOtherView(float x, float y, float& dx, float& dy,
                                                                     InterestRatchet* ratchet) const
{
  alignedDisparity(false, x, y, dx, dy, ratchet);
}

void B_VerticalAlignerSampler::calculateAlignedDisparity(float x, float y, Pixel& pixel) const
{
  pixel.erase();
  // Before setup() the channel members are all Chan_Black, so the pixel stays cleared.
  if (!_setUp) {
    return;
  }
  const ChannelSet& wanted = pixel.channels();
  if (wanted.contains(_thisDisparityX) || wanted.contains(_thisDisparityY)) {
    calculateAlignedDisparity(x, y, pixel[_thisDisparityX], pixel[_thisDisparityY], pixel.getInterestRatchet());
  }
  if (wanted.contains(_otherDisparityX) || wanted.contains(_otherDisparityY)) {
    calculateAlignedDisparityForOtherView(x, y, pixel[_otherDisparityX], pixel[_otherDisparityY],
                                          pixel.getInterestRatchet());
  }
}

void B_VerticalAlignerSampler::calculateAlignedMotion(Qv::Image::Iop& source, float x, float y, Pixel& pixel) const
{
  struct MotionPair {
    Channel u, v;
  };
  constexpr MotionPair kPairs[] = {{Qv::Image::Chan_Forward_U, Qv::Image::Chan_Forward_V},
                                   {Qv::Image::Chan_Backward_U, Qv::Image::Chan_Backward_V}};
  const ChannelSet& wanted = pixel.channels();
  ChannelSet sampled;
  for (const MotionPair& pair : kPairs) {
    if (wanted.contains(pair.u) || wanted.contains(pair.v)) {
      // Both components are sampled even if only one is wanted, because the end point needs x and
      // y together. Testing u alone in the loop below is therefore enough.
      sampled += ChannelSet{pair.u, pair.v};
    }
  }
  pixel.erase();
  if (sampled.empty()) {
    return;
  }
  float xs, ys, shift;
  calculateSamplePoint(x, y, xs, ys, shift, pixel.getInterestRatchet());
  Pixel motion(sampled, pixel.getInterestRatchet());
  source.sample(xs, ys, 1.0f, 1.0f, &_disparityFilter, motion);
  for (const MotionPair& pair : kPairs) {
    if (!sampled.contains(pair.u)) {
      continue;
    }
    // The end point, without this pixel's local shift, through this view's correction.
    double ex = float(xs + motion[pair.u]);
    // calculateOutputPoint() knows nothing of the local shift, so it is taken out first. With
    // identity mappings, y = 100.5, a shift of 2 and a motion of 3, the end point is 102.5 + 3 - 2
    // = 103.5 and the motion stays 3.
    double ey = float(ys + motion[pair.v] - shift);
    calculateOutputPoint(ex, ey, ex, ey);
    pixel[pair.u] = float(ex) - x;
    pixel[pair.v] = float(ey) - y;
  }
}

} // namespace Zelkor::Binoq
