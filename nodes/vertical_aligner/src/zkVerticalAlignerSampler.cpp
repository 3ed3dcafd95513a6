#include "vertical_aligner/zkVerticalAlignerSampler.h"

#include "zkVerticalAlignerGeometry.h"

#include <Qv/Image/Iop.h>
#include <Qv/Image/Pixel.h>

#include <cmath>

namespace Zelkor::Binoq {

using Qv::Image::Box;
using Qv::Image::Channel;
using Qv::Image::ChannelSet;
using Qv::Image::InterestRatchet;
using Qv::Image::Pixel;

namespace {

// Host filter 6: the disparity and motion samples.
constexpr int kDisparityFilter = 6;

} // namespace

B_VerticalAlignerSampler::B_VerticalAlignerSampler() : _disparityFilter(kDisparityFilter)
{
  reset();
}

void B_VerticalAlignerSampler::setDisparitySources(Qv::Image::Iop* disparity, Qv::Image::Iop* blurredDisparity)
{
  _disparity = disparity;
  _blurredDisparity = blurredDisparity;
}

void B_VerticalAlignerSampler::reset()
{
  _setUp = false;
  _thisIsLeft = true;
  _alignThisView = _alignOtherView = false;
  _localAlignment = _fixParallax = _scaleToFit = false;
  _viewFactor = 1.0f;
  _viewOffset = 0.0f;
  _scale = 1.0f;
  _thisSampler.reset();
  _otherSampler.reset();
  _thisDisparityChannels.clear();
  _otherDisparityChannels.clear();
  _thisDisparityX = _thisDisparityY = Qv::Image::Chan_Black;
  _otherDisparityX = _otherDisparityY = Qv::Image::Chan_Black;
  _disparityFilter.initialize();
}

void B_VerticalAlignerSampler::setup(const B_VerticalAlignerSettings& settings, const BinoqAlignmentSampler& left,
                                     const BinoqAlignmentSampler& right)
{
  reset();
  _thisIsLeft = settings.isLeftView;
  _thisSampler = _thisIsLeft ? left : right;
  _otherSampler = _thisIsLeft ? right : left;

  const Channel leftX = Qv::Image::Chan_DisparityR_X, leftY = Qv::Image::Chan_DisparityR_Y;
  const Channel rightX = Qv::Image::Chan_DisparityL_X, rightY = Qv::Image::Chan_DisparityL_Y;
  const bool both = settings.alignWhat == kBinoqAlignBoth;
  const bool alignLeft = both || settings.alignWhat == kBinoqAlignLeft;
  const bool alignRight = both || settings.alignWhat == kBinoqAlignRight;
  _thisDisparityX = _thisIsLeft ? leftX : rightX;
  _thisDisparityY = _thisIsLeft ? leftY : rightY;
  _otherDisparityX = _thisIsLeft ? rightX : leftX;
  _otherDisparityY = _thisIsLeft ? rightY : leftY;
  _thisDisparityChannels = ChannelSet{_thisDisparityX, _thisDisparityY};
  _otherDisparityChannels = ChannelSet{_otherDisparityX, _otherDisparityY};
  _alignThisView = _thisIsLeft ? alignLeft : alignRight;
  _alignOtherView = _thisIsLeft ? alignRight : alignLeft;
  _viewFactor = both ? 0.5f : 1.0f;

  // An offset or zoom from a script that is not a number (or a zoom of 0) would send every sample to
  // infinity: it counts as none.
  _fixParallax = settings.fixParallax && std::isfinite(settings.offset);
  _viewOffset = _fixParallax ? (_thisIsLeft ? -settings.offset : settings.offset) * _viewFactor : 0.0f;
  _scaleToFit = settings.scaleToFit && IsUsableZoom(settings.scale);
  _scale = _scaleToFit ? settings.scale : 1.0f;
  _localAlignment = settings.localAlignment;
  _localCorrection = settings.localCorrection;
  _setUp = true;
}

// ---- Point mappings ----

void B_VerticalAlignerSampler::inverseMapping(const BinoqAlignmentSampler& sampler, bool aligned, double shift,
                                              double& x, double& y) const
{
  if (_fixParallax && aligned) {
    x -= shift;
  }
  if (_scaleToFit) {
    const Vector2d centre = FormatCentre(sampler.getFormat());
    x = (x - centre.x()) / _scale + centre.x();
    y = (y - centre.y()) / _scale + centre.y();
  }
  if (aligned) {
    InverseGlobalCorrection(sampler, x, y);
  }
}

void B_VerticalAlignerSampler::forwardMapping(const BinoqAlignmentSampler& sampler, bool aligned, double shift,
                                              double& x, double& y) const
{
  if (aligned) {
    ForwardGlobalCorrection(sampler, x, y);
  }
  if (_scaleToFit) {
    const Vector2d centre = FormatCentre(sampler.getFormat());
    x = (x - centre.x()) * _scale + centre.x();
    y = (y - centre.y()) * _scale + centre.y();
  }
  if (_fixParallax && aligned) {
    x += shift;
  }
}

void B_VerticalAlignerSampler::calculateInputSample(double x, double y, double& xs, double& ys) const
{
  xs = x;
  ys = y;
  inverseMapping(_thisSampler, _alignThisView, _viewOffset, xs, ys);
}

void B_VerticalAlignerSampler::calculateInputSample(float x, float y, float& xs, float& ys) const
{
  double dx = x, dy = y;
  inverseMapping(_thisSampler, _alignThisView, _viewOffset, dx, dy);
  xs = float(dx);
  ys = float(dy);
}

void B_VerticalAlignerSampler::calculateOtherViewInputSample(double x, double y, double& xs, double& ys) const
{
  xs = x;
  ys = y;
  inverseMapping(_otherSampler, _alignOtherView, -double(_viewOffset), xs, ys);
}

void B_VerticalAlignerSampler::calculateOtherViewInputSample(float x, float y, float& xs, float& ys) const
{
  double dx = x, dy = y;
  inverseMapping(_otherSampler, _alignOtherView, -double(_viewOffset), dx, dy);
  xs = float(dx);
  ys = float(dy);
}

void B_VerticalAlignerSampler::calculateOutputPoint(double x, double y, double& xo, double& yo) const
{
  xo = x;
  yo = y;
  forwardMapping(_thisSampler, _alignThisView, _viewOffset, xo, yo);
}

void B_VerticalAlignerSampler::calculateOtherViewOutputPoint(double x, double y, double& xo, double& yo) const
{
  xo = x;
  yo = y;
  forwardMapping(_otherSampler, _alignOtherView, -double(_viewOffset), xo, yo);
}

// ---- Boxes ----

void B_VerticalAlignerSampler::calculateInputBBox(Box& result, const Box& box) const
{
  Vector2d corners[4];
  BoxCorners(box, corners);
  for (Vector2d& c : corners) {
    calculateInputSample(c.x(), c.y(), c.x(), c.y());
  }
  result = OuterBox(corners);
}

void B_VerticalAlignerSampler::calculateOutputBBox(Box& result, const Box& box) const
{
  Vector2d corners[4];
  BoxCorners(box, corners);
  for (Vector2d& c : corners) {
    calculateOutputPoint(c.x(), c.y(), c.x(), c.y());
  }
  result = OuterBox(corners);
}

void B_VerticalAlignerSampler::calculateInnerBBox(Box& result, const BinoqAlignmentSampler& sampler, const Box& box)
{
  Vector2d corners[4];
  BoxCorners(box, corners);
  for (Vector2d& c : corners) {
    ForwardGlobalCorrection(sampler, c.x(), c.y());
  }
  result = InnerBox(corners);
}

// ---- Sample points with local alignment ----

float B_VerticalAlignerSampler::localShift(float xs, float ys, float y, const ChannelSet& channels,
                                           Channel dxChannel, Channel dyChannel,
                                           const BinoqAlignmentSampler& matchSampler, InterestRatchet* ratchet) const
{
  if (!_blurredDisparity) {
    return 0.0f;
  }
  Pixel pixel(channels, ratchet);
  _blurredDisparity->sample(xs, ys, 1.0f, 1.0f, &_disparityFilter, pixel);
  double xm = xs + pixel[dxChannel];
  double ym = ys + pixel[dyChannel];
  ForwardGlobalCorrection(matchSampler, xm, ym);
  float matchY = float(ym);
  if (_scaleToFit) {
    const float cy = float(FormatCentre(matchSampler.getFormat()).y());
    matchY = cy + _scale * (matchY - cy);
  }
  const float dy = (y - matchY) * _localCorrection * _viewFactor;
  // A pixel without a disparity (not a number) keeps its global correction only.
  return std::isfinite(dy) ? dy : 0.0f;
}

void B_VerticalAlignerSampler::calculateSamplePoint(float x, float y, float& xs, float& ys, float& dy,
                                                    InterestRatchet* ratchet) const
{
  calculateInputSample(x, y, xs, ys);
  dy = 0.0f;
  if (_localAlignment && _alignThisView) {
    dy = localShift(xs, ys, y, _thisDisparityChannels, _thisDisparityX, _thisDisparityY, _otherSampler, ratchet);
    ys += dy;
  }
}

void B_VerticalAlignerSampler::calculateSamplePointForDisparity(float x, float y, float& xs, float& ys, float& dy,
                                                                InterestRatchet* ratchet) const
{
  calculateInputSample(x, y, xs, ys);
  dy = 0.0f;
  if (_localAlignment) {
    dy = localShift(xs, ys, y, _thisDisparityChannels, _thisDisparityX, _thisDisparityY, _otherSampler, ratchet);
    if (_alignThisView) {
      ys += dy;
    }
  }
}

void B_VerticalAlignerSampler::calculateOtherViewSampleForDisparity(float x, float y, float& xs, float& ys,
                                                                    float& dy, InterestRatchet* ratchet) const
{
  calculateOtherViewInputSample(x, y, xs, ys);
  dy = 0.0f;
  if (_localAlignment) {
    dy = localShift(xs, ys, y, _otherDisparityChannels, _otherDisparityX, _otherDisparityY, _thisSampler, ratchet);
    if (_alignOtherView) {
      ys += dy;
    }
  }
}

} // namespace Zelkor::Binoq
