/*
 * Maps points and boxes between the output and the input of the aligner, for the current view and
 * for the other one. setup() turns the settings and the two global corrections into per-view
 * state, and role() picks the half of it that a mapping needs. inverseMapping() leads from output
 * to input and forwardMapping() back again. samplePoint() adds the local vertical shift, which
 * localShift() measures from the blurred disparity. setup() must run before the mappings are used;
 * the disparity sources are set separately.
 */
#include "vertical_aligner/zkVerticalAlignerSampler.h"

#include "zkVerticalAlignerGeometry.h"

#include <Qv/Image/Iop.h>
#include <Qv/Image/Pixel.h>

#include <algorithm>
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
  // Only the pointers are stored, and reset() leaves them alone, so this may be called before or
  // after setup(). The sources must outlive any sampling.
  _disparity = disparity;
  _blurredDisparity = blurredDisparity;
}

void B_VerticalAlignerSampler::reset()
{
  // The neutral state: no view is aligned, the zoom is 1 and the shift 0, so both mappings return
  // their point unchanged. _localCorrection is not touched, since it is read only while
  // _localAlignment is true.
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
  // Starting from the neutral state keeps anything from an earlier set-up from surviving; _setUp
  // turns true only after the last value is in place.
  reset();
  _thisIsLeft = settings.isLeftView;
  _thisSampler = _thisIsLeft ? left : right;
  _otherSampler = _thisIsLeft ? right : left;

  // The left view uses the DisparityR pair because a vector stored there leads from a left pixel
  // to its match in the right view, and the reverse for the right view.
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
  // When both views are aligned, each takes half of the parallax offset and half of the local
  // shift.
  _viewFactor = both ? 0.5f : 1.0f;

  // An offset or zoom from a script that is not a number (or a zoom of 0) would send every sample to
  // infinity: it counts as none.
  _fixParallax = settings.fixParallax && std::isfinite(settings.offset);
  // With an offset of 10 and both views aligned, the left view gets -5 and the right +5; with only
  // the left aligned, it gets the full -10.
  _viewOffset = _fixParallax ? (_thisIsLeft ? -settings.offset : settings.offset) * _viewFactor : 0.0f;
  _scaleToFit = settings.scaleToFit && IsUsableZoom(settings.scale);
  _scale = _scaleToFit ? settings.scale : 1.0f;
  _localAlignment = settings.localAlignment;
  _localCorrection = settings.localCorrection;
  _setUp = true;
}

B_VerticalAlignerSampler::ViewRole B_VerticalAlignerSampler::role(bool thisView) const
{
  if (thisView) {
    return {_thisSampler, _otherSampler, _alignThisView, _viewOffset, _thisDisparityChannels, _thisDisparityX,
            _thisDisparityY};
  }
  // The other view's shift is the opposite of this one's. It has an effect only if that view is
  // aligned, as the mappings test this before using it.
  return {_otherSampler, _thisSampler, _alignOtherView, -double(_viewOffset), _otherDisparityChannels, _otherDisparityX,
          _otherDisparityY};
}

// ---- Point mappings ----

void B_VerticalAlignerSampler::inverseMapping(const ViewRole& view, double& x, double& y) const
{
  // Undoes the steps of forwardMapping() in reverse order. With a shift of -5, a zoom of 2 and a
  // centre at 960, output x 1155 becomes 1160 and then 1060, before the global correction is
  // undone.
  if (_fixParallax && view.aligned) {
    x -= view.shift;
  }
  // The zoom applies to an unaligned view as well, so both views keep the same size; the shift and
  // the global correction do not.
  if (_scaleToFit) {
    const Vector2d centre = FormatCentre(view.correction.getFormat());
    x = (x - centre.x()) / _scale + centre.x();
    y = (y - centre.y()) / _scale + centre.y();
  }
  if (view.aligned) {
    InverseGlobalCorrection(view.correction, x, y);
  }
}

void B_VerticalAlignerSampler::forwardMapping(const ViewRole& view, double& x, double& y) const
{
  // The order matters: correction, zoom, shift. The shift comes last so that the zoom does not
  // scale it.
  if (view.aligned) {
    ForwardGlobalCorrection(view.correction, x, y);
  }
  if (_scaleToFit) {
    const Vector2d centre = FormatCentre(view.correction.getFormat());
    x = (x - centre.x()) * _scale + centre.x();
    y = (y - centre.y()) * _scale + centre.y();
  }
  if (_fixParallax && view.aligned) {
    x += view.shift;
  }
}

void B_VerticalAlignerSampler::inverseMapping(const ViewRole& view, float x, float y, float& xs, float& ys) const
{
  // The steps run in double precision and are rounded to float once, at the end.
  double dx = x, dy = y;
  inverseMapping(view, dx, dy);
  xs = float(dx);
  ys = float(dy);
}

void B_VerticalAlignerSampler::calculateInputSample(double x, double y, double& xs, double& ys) const
{
  xs = x;
  ys = y;
  inverseMapping(role(true), xs, ys);
}

void B_VerticalAlignerSampler::calculateInputSample(float x, float y, float& xs, float& ys) const
{
  inverseMapping(role(true), x, y, xs, ys);
}

void B_VerticalAlignerSampler::calculateOtherViewInputSample(double x, double y, double& xs, double& ys) const
{
  xs = x;
  ys = y;
  inverseMapping(role(false), xs, ys);
}

void B_VerticalAlignerSampler::calculateOtherViewInputSample(float x, float y, float& xs, float& ys) const
{
  inverseMapping(role(false), x, y, xs, ys);
}

void B_VerticalAlignerSampler::calculateOutputPoint(double x, double y, double& xo, double& yo) const
{
  // The inputs come by value, so a caller may pass the same variables as input and output, as
  // calculateAlignedMotion() does.
  xo = x;
  yo = y;
  forwardMapping(role(true), xo, yo);
}

void B_VerticalAlignerSampler::calculateOtherViewOutputPoint(double x, double y, double& xo, double& yo) const
{
  xo = x;
  yo = y;
  forwardMapping(role(false), xo, yo);
}

// ---- Boxes ----

namespace {

// The corners of the box, each moved by map(x, y).
template <typename Map>
void MappedCorners(const Box& box, Vector2d corners[4], Map map)
{
  BoxCorners(box, corners);
  for (int i = 0; i < 4; ++i) {
    // The map changes the corner in place through the references that x() and y() return.
    map(corners[i].x(), corners[i].y());
  }
}

} // namespace

void B_VerticalAlignerSampler::calculateInputBBox(Box& result, const Box& box) const
{
  Vector2d corners[4];
  MappedCorners(box, corners, [this](double& x, double& y) { inverseMapping(role(true), x, y); });
  // Covers the shift, the zoom and the global correction; the local shift of samplePoint() is not
  // included.
  result = OuterBox(corners);
}

void B_VerticalAlignerSampler::calculateOutputBBox(Box& result, const Box& box) const
{
  Vector2d corners[4];
  MappedCorners(box, corners, [this](double& x, double& y) { forwardMapping(role(true), x, y); });
  result = OuterBox(corners);
}

void B_VerticalAlignerSampler::calculateInnerBBox(Box& result, const BinoqAlignmentSampler& sampler, const Box& box)
{
  Vector2d corners[4];
  // Uses the given sampler alone, without zoom, parallax shift or any state from setup().
  MappedCorners(box, corners, [&sampler](double& x, double& y) { ForwardGlobalCorrection(sampler, x, y); });
  // If the two left corners land at x 3.2 and 7.8, the left side becomes 7, where OuterBox would
  // give 3.
  result = InnerBox(corners);
}

// ---- Sample points with local alignment ----

float B_VerticalAlignerSampler::localShift(const ViewRole& view, float xs, float ys, float y,
                                           InterestRatchet* ratchet) const
{
  if (!_blurredDisparity) {
    return 0.0f;
  }
  Pixel pixel(view.disparityChannels, ratchet);
  _blurredDisparity->sample(xs, ys, 1.0f, 1.0f, &_disparityFilter, pixel);
  // The blurred disparity leads from the input point of this view to its match in the input of the
  // opposite view, which is then moved by that view's global correction.
  double xm = xs + pixel[view.disparityX];
  double ym = ys + pixel[view.disparityY];
  ForwardGlobalCorrection(view.opposite, xm, ym);
  float matchY = float(ym);
  if (_scaleToFit) {
    const float cy = float(FormatCentre(view.opposite.getFormat()).y());
    // Only the height of the match counts here, so the zoom is applied to y alone and the
    // horizontal parallax shift is left out.
    matchY = cy + _scale * (matchY - cy);
  }
  // For output y 100.5 and a match at 104.5, with _localCorrection 1 and both views aligned, dy is
  // -2: each view covers half the distance of 4.
  const float dy = (y - matchY) * _localCorrection * _viewFactor;
  // A pixel without a usable disparity keeps its global correction only: one that is not a number, or one whose
  // match lies further away than the disparity's image is high (a huge value blurred over the pixel), which
  // would move the pixel out of the picture.
  const Qv::Image::IopInfo& info = _blurredDisparity->info();
  const float limit = float(std::max(info.format().height(), info.box().h()));
  // A shift beyond the limit is dropped, not clamped: with a limit of 1080, a dy of 1500 gives 0.
  return std::isfinite(dy) && std::abs(dy) <= limit ? dy : 0.0f;
}

void B_VerticalAlignerSampler::samplePoint(const ViewRole& view, bool onlyWhenAligned, float x, float y, float& xs,
                                           float& ys, float& dy, InterestRatchet* ratchet) const
{
  inverseMapping(view, x, y, xs, ys);
  dy = 0.0f;
  // With onlyWhenAligned false, dy is measured for an unaligned view too, because its disparity
  // must follow the shift of the opposite view. The sample point itself moves only if the view is
  // aligned.
  if (_localAlignment && (view.aligned || !onlyWhenAligned)) {
    dy = localShift(view, xs, ys, y, ratchet);
    if (view.aligned) {
      ys += dy;
    }
  }
}

void B_VerticalAlignerSampler::calculateSamplePoint(float x, float y, float& xs, float& ys, float& dy,
                                                    InterestRatchet* ratchet) const
{
  samplePoint(role(true), true, x, y, xs, ys, dy, ratchet);
}

void B_VerticalAlignerSampler::calculateSamplePointForDisparity(float x, float y, float& xs, float& ys, float& dy,
                                                                InterestRatchet* ratchet) const
{
  samplePoint(role(true), false, x, y, xs, ys, dy, ratchet);
}

void B_VerticalAlignerSampler::calculateOtherViewSampleForDisparity(float x, float y, float& xs, float& ys,
                                                                    float& dy, InterestRatchet* ratchet) const
{
  samplePoint(role(false), false, x, y, xs, ys, dy, ratchet);
}

} // namespace Zelkor::Binoq
