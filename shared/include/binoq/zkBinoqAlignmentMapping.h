#pragma once

// Points through a view's vertical-alignment correction (BinoqAlignmentSampler), in double precision.
// Forward (a source position to its corrected position): the output warp, then, when the alignment has
// vertical skew, the forward skew offset blended over the sampler's format box at the warped position.
// Inverse: the inverse skew offset, then the input sample matrix.

#include "binoq/zkBinoqAlignTypes.h"
#include "binoq/zkBinoqAlignmentSampler.h"
#include "binoq/zkMatrixTypes.h"

#include <Qv/Image/Box.h>

namespace Zelkor::Binoq {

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

// Source position to corrected position.
inline void ForwardGlobalCorrection(const BinoqAlignmentSampler& sampler, double& x, double& y)
{
  HomographyStep(sampler.getOutputWarp(), x, y);
  if (HasVerticalSkew(sampler)) {
    y += SkewTerm(sampler.getForwardSkewOffsets(), sampler.getFormat(), x, y);
  }
}

// Corrected position to source position.
inline void InverseGlobalCorrection(const BinoqAlignmentSampler& sampler, double& x, double& y)
{
  if (HasVerticalSkew(sampler)) {
    y += SkewTerm(sampler.getInverseSkewOffsets(), sampler.getFormat(), x, y);
  }
  HomographyStep(sampler.getInputSampleMatrix(), x, y);
}

} // namespace Zelkor::Binoq
