#pragma once

// The geometric steps of the aligner's correction model, for one global correction
// (BinoqAlignmentSampler) at a time, and the box arithmetic of its mappings.

#include "binoq/zkBinoqAlignmentSampler.h"
#include "binoq/zkMatrixTypes.h"

#include <Qv/Image/Box.h>

#include <algorithm>
#include <cmath>

namespace Zelkor::Binoq {

// The centre of a format box, formed in single precision from the integer sums.
inline Vector2d FormatCentre(const Qv::Image::Box& box)
{
  return Vector2d(float(box.x() + box.r()) * 0.5f, float(box.y() + box.t()) * 0.5f);
}

// A zoom that can be undone: finite and not 0.
inline bool IsUsableZoom(float scale)
{
  return std::isfinite(scale) && scale != 0.0f;
}

// The bilinear blend over the format box of four corner offsets (bottom-left, bottom-right, top-left,
// top-right); 0 over a box without width or height.
inline double SkewTerm(const Vector4d& offsets, const Qv::Image::Box& box, double x, double y)
{
  if (box.w() <= 0 || box.h() <= 0) {
    return 0.0;
  }
  const double u = (x - box.x()) / double(box.w());
  const double v = (y - box.y()) / double(box.h());
  return ((1.0 - u) * offsets[0] + u * offsets[1]) * (1.0 - v) + ((1.0 - u) * offsets[2] + u * offsets[3]) * v;
}

inline bool HasVerticalSkew(const BinoqAlignmentSampler& sampler)
{
  return (sampler.getAlignmentType() & kAlignVerticalSkew) != 0;
}

// The point through a homography; a denominator of exactly 0 leaves it where it is.
inline void HomographyStep(const Matrix33d& a, double& x, double& y)
{
  const double w = a(2, 0) * x + a(2, 1) * y + a(2, 2);
  if (w == 0.0) {
    return;
  }
  const double xo = (a(0, 0) * x + a(0, 1) * y + a(0, 2)) / w;
  y = (a(1, 0) * x + a(1, 1) * y + a(1, 2)) / w;
  x = xo;
}

// Source position to output position: the output warp, then the forward skew term.
inline void ForwardGlobalCorrection(const BinoqAlignmentSampler& sampler, double& x, double& y)
{
  HomographyStep(sampler.getOutputWarp(), x, y);
  if (HasVerticalSkew(sampler)) {
    y += SkewTerm(sampler.getForwardSkewOffsets(), sampler.getFormat(), x, y);
  }
}

// Output position to source position: the inverse skew term, then the input sample matrix.
inline void InverseGlobalCorrection(const BinoqAlignmentSampler& sampler, double& x, double& y)
{
  if (HasVerticalSkew(sampler)) {
    y += SkewTerm(sampler.getInverseSkewOffsets(), sampler.getFormat(), x, y);
  }
  HomographyStep(sampler.getInputSampleMatrix(), x, y);
}

// The corners (x, y), (r, y), (r, t), (x, t) of a box.
inline void BoxCorners(const Qv::Image::Box& box, Vector2d corners[4])
{
  corners[0] = Vector2d(box.x(), box.y());
  corners[1] = Vector2d(box.r(), box.y());
  corners[2] = Vector2d(box.r(), box.t());
  corners[3] = Vector2d(box.x(), box.t());
}

// A mapped box side as a host integer: rounded (floor or ceil) and kept within a range that any box
// arithmetic of the host survives (a corner sent near infinity by a warp).
inline int BoxSide(double value)
{
  constexpr double kLimit = 1 << 28;
  if (std::isnan(value)) {
    return 0;
  }
  return int(std::clamp(value, -kLimit, kLimit));
}

// The box around mapped corners, each side from the two corners on that side, rounded outward.
inline Qv::Image::Box OuterBox(const Vector2d c[4])
{
  return Qv::Image::Box(BoxSide(std::min(std::floor(c[0].x()), std::floor(c[3].x()))),
                        BoxSide(std::min(std::floor(c[0].y()), std::floor(c[1].y()))),
                        BoxSide(std::max(std::ceil(c[1].x()), std::ceil(c[2].x()))),
                        BoxSide(std::max(std::ceil(c[2].y()), std::ceil(c[3].y()))));
}

// The box inside mapped corners: each side the inner value of its two corners, still rounded outward.
inline Qv::Image::Box InnerBox(const Vector2d c[4])
{
  return Qv::Image::Box(BoxSide(std::max(std::floor(c[0].x()), std::floor(c[3].x()))),
                        BoxSide(std::max(std::floor(c[0].y()), std::floor(c[1].y()))),
                        BoxSide(std::min(std::ceil(c[1].x()), std::ceil(c[2].x()))),
                        BoxSide(std::min(std::ceil(c[2].y()), std::ceil(c[3].y()))));
}

} // namespace Zelkor::Binoq
