#pragma once

// The aligner's own geometric helpers beside the shared alignment mapping (binoq/zkBinoqAlignmentMapping.h):
// the format centre, zooms that can be undone and the box arithmetic of its mappings.

#include "binoq/zkBinoqAlignmentMapping.h"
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
