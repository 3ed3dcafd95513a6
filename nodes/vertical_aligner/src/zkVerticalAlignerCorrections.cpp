// The zoom that keeps black out of the frame and the offset that keeps the parallax at a fix point.

#include "vertical_aligner/zkVerticalAlignerSampler.h"

#include "zkVerticalAlignerGeometry.h"

#include <Qv/Image/Iop.h>
#include <Qv/Image/Pixel.h>

#include <algorithm>
#include <cmath>

namespace Zelkor::Binoq {

using Qv::Image::Box;

namespace {

// The zoom about the format centre at which the corrected source's edge (inner) reaches the format's edge
// (outer); none (0) when the inner edge lies on the centre or the ratio is not finite.
float EdgeRatio(float outer, float inner)
{
  if (inner == 0.0f) {
    return 0.0f;
  }
  const float ratio = outer / inner;
  return std::isfinite(ratio) ? ratio : 0.0f;
}

// The largest edge ratio of one view: its data box through its correction against its format, the left
// and right edges moved by the view's offset.
float LargestEdgeRatio(const BinoqAlignmentSampler& correction, const Box& data, const Box& format, float offset)
{
  Box inner;
  B_VerticalAlignerSampler::calculateInnerBBox(inner, correction, data);
  const float cx = float(format.x() + format.r()) * 0.5f;
  const float cy = float(format.y() + format.t()) * 0.5f;
  return std::max({EdgeRatio(float(format.x()) - cx + offset, float(inner.x()) - cx),
                   EdgeRatio(float(format.r()) - cx + offset, float(inner.r()) - cx),
                   EdgeRatio(float(format.y()) - cy, float(inner.y()) - cy),
                   EdgeRatio(float(format.t()) - cy, float(inner.t()) - cy)});
}

} // namespace

float B_VerticalAlignerSampler::calculateScaleCorrection(const Box& leftData, const Box& leftFormat,
                                                         const Box& rightData, const Box& rightFormat,
                                                         float offset) const
{
  return std::max({1.0f, LargestEdgeRatio(leftSampler(), leftData, leftFormat, offset),
                   LargestEdgeRatio(rightSampler(), rightData, rightFormat, -offset)});
}

bool B_VerticalAlignerSampler::calculateOffsetCorrection(Qv::Image::Iop& leftSource, float fx, float fy,
                                                         bool scaleToFit, float scale, float& offset) const
{
  const bool hasDisparity = !_thisDisparityChannels.empty() &&
                            (leftSource.channels() & _thisDisparityChannels).contains(_thisDisparityChannels);
  if ((scaleToFit && !IsUsableZoom(scale)) || !hasDisparity) {
    return false;
  }
  // The fix point's position in this view's source: the zoom and the global correction undone.
  const Vector2d centre = FormatCentre(_thisSampler.getFormat());
  double px = fx, py = fy;
  if (scaleToFit) {
    px = (fx - centre.x()) / scale + centre.x();
    py = (fy - centre.y()) / scale + centre.y();
  }
  InverseGlobalCorrection(_thisSampler, px, py);
  const float sx = float(px), sy = float(py);

  leftSource.forgetRequests();
  leftSource.request(leftSource.info().box(), _thisDisparityChannels, 1);
  Qv::Image::Pixel disparity(_thisDisparityChannels);
  leftSource.sample(sx, sy, 1.0f, 1.0f, &_disparityFilter, disparity);
  const float dx = disparity[_thisDisparityX];
  const float dy = disparity[_thisDisparityY];
  if (!std::isfinite(dx) || !std::isfinite(dy)) {
    return false;
  }
  // The match's output x in the other view, without any offset.
  double mx = sx + dx, my = sy + dy;
  HomographyStep(_otherSampler.getOutputWarp(), mx, my);
  float matchX = float(mx);
  if (scaleToFit) {
    matchX = (matchX - float(centre.x())) * scale + float(centre.x());
  }
  const float parallaxChange = dx - (matchX - fx);
  offset = _thisIsLeft ? parallaxChange : -parallaxChange;
  return true;
}

} // namespace Zelkor::Binoq
