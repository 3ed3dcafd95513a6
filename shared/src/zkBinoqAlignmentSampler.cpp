/*
 * Keeps an alignment mapping: two 3x3 matrices, a box, and vertical offsets at the box corners in
 * both directions. Callers give the y each corner lands on; the forward offsets are plain
 * differences, while the inverse ones are solved separately for the left and right sides.
 */
#include "binoq/zkBinoqAlignmentSampler.h"

#include "binoq/zkPseudoInverse.h"

namespace Zelkor::Binoq {

namespace {

// The bottom and top offsets of one side of the box that carry the output positions cBottom and cTop back
// to y0 and y1, interpolated linearly in output y.
Vector2d InverseSideOffsets(double cBottom, double cTop, int y0, int y1)
{
  // With y0 = 0, y1 = 100, cBottom = 10 and cTop = 100, d is 0.1 and f is 1. The system is then
  // 0.9 a + 0.1 b = -10 and b = 0, so a = -11.11.
  const double extent = static_cast<double>(y1 - y0);
  const double d = (cBottom - y0) / extent;
  const double f = (cTop - y0) / extent;
  Matrix22d system;
  system << 1.0 - d, d, 1.0 - f, f;
  const Vector2d target(y0 - cBottom, y1 - cTop);
  return Numerics::PseudoInverse(system) * target;
}

} // namespace

BinoqAlignmentSampler::BinoqAlignmentSampler() : _format(0, 0, 1, 1)
{
  reset();
}

void BinoqAlignmentSampler::reset()
{
  reset(Qv::Image::Box(0, 0, 1, 1));
}

void BinoqAlignmentSampler::reset(const Qv::Image::Box& box)
{
  _alignmentType = 0;
  _format = box;
  _inputSampleMatrix.setIdentity();
  _outputWarp.setIdentity();
  _forwardSkewOffsets = Vector4d(box.y(), box.y(), box.t(), box.t());
  _inverseSkewOffsets = _forwardSkewOffsets;
}

void BinoqAlignmentSampler::setAlignmentTransform(int alignmentType, const Matrix33d& inputSampleMatrix,
                                                  const Matrix33d& outputWarp, const Vector4d& cornerValues,
                                                  const Qv::Image::Box& box)
{
  _alignmentType = alignmentType;
  _inputSampleMatrix = inputSampleMatrix;
  _outputWarp = outputWarp;
  setSkewOffsets(cornerValues, box);
}

void BinoqAlignmentSampler::setSkewOffsets(const Vector4d& cornerValues, const Qv::Image::Box& box)
{
  _format = box;
  _forwardSkewOffsets.setZero();
  _inverseSkewOffsets.setZero();
  // Both sets stay zero for an empty box, whose height would be a zero divisor, and for corners
  // that are not finite.
  if (box.r() <= box.x() || box.t() <= box.y() || !cornerValues.allFinite()) {
    return;
  }
  const Vector4d forward(cornerValues[0] - box.y(), cornerValues[1] - box.y(), cornerValues[2] - box.t(),
                         cornerValues[3] - box.t());
  const Vector2d left = InverseSideOffsets(cornerValues[0], cornerValues[2], box.y(), box.t());
  const Vector2d right = InverseSideOffsets(cornerValues[1], cornerValues[3], box.y(), box.t());
  // The order is bottom left, bottom right, top left, top right, as in cornerValues.
  const Vector4d inverse(left[0], right[0], left[1], right[1]);
  if (!forward.allFinite() || !inverse.allFinite()) {
    return;
  }
  _forwardSkewOffsets = forward;
  _inverseSkewOffsets = inverse;
}

} // namespace Zelkor::Binoq
