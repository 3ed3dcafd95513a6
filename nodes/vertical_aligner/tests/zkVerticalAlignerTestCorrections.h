#pragma once

// Global corrections for the aligner's tests, built as the alignment calculator writes them.

#include "binoq/zkBinoqAlignTypes.h"
#include "binoq/zkBinoqAlignmentSampler.h"

#include <Eigen/LU>

#include <cmath>

namespace VerticalAlignerTesting {

using Zelkor::Matrix33d;
using Zelkor::Vector4d;
using Zelkor::Binoq::BinoqAlignmentSampler;

// The correction with output warp w (normalised, input sample matrix its normalised inverse) over box;
// corner values of the vertical skew (bottom-left, bottom-right, top-left, top-right output y of the box's
// edges) when skewCorners is given.
inline BinoqAlignmentSampler Correction(const Matrix33d& w, const Qv::Image::Box& box, int type,
                                        const Vector4d* skewCorners = nullptr)
{
  const Matrix33d warp = w / w.norm();
  Matrix33d inverse = warp.inverse();
  inverse /= inverse.norm();
  const Vector4d noSkew(box.y(), box.y(), box.t(), box.t());
  BinoqAlignmentSampler sampler;
  sampler.setAlignmentTransform(type, inverse, warp, skewCorners ? *skewCorners : noSkew, box);
  return sampler;
}

// Rotation by degrees about (cx, cy), then a shift by (tx, ty).
inline Matrix33d RotationShift(double degrees, double cx, double cy, double tx, double ty)
{
  const double a = degrees * M_PI / 180.0;
  const double c = std::cos(a), s = std::sin(a);
  Matrix33d m;
  m << c, -s, cx - c * cx + s * cy + tx, s, c, cy - s * cx - c * cy + ty, 0.0, 0.0, 1.0;
  return m;
}

inline Matrix33d Shift(double tx, double ty)
{
  return RotationShift(0.0, 0.0, 0.0, tx, ty);
}

} // namespace VerticalAlignerTesting
