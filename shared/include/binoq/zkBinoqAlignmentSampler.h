#pragma once

// The global vertical-alignment correction of one view, as the alignment calculator produces it.
//
// Positions are pixels of the input format in the host's coordinates (y up). The correction maps an
// input position to its output position in two steps:
//   input -> output: apply the output warp (homogeneous), then, when the alignment type has bit 32
//   (vertical skew), add the forward skew offset evaluated at the warped position;
//   output -> input: when the alignment type has bit 32, add the inverse skew offset evaluated at the
//   output position, then apply the input sample matrix (homogeneous).
// A skew offset at (x, y) is bilinear over the format box (x0, y0, x1, y1):
//   h = (x - x0) / (x1 - x0), l = (y - y0) / (y1 - y0),
//   offset = (1 - l)((1 - h) BL + h BR) + l((1 - h) TL + h TR),
// with the four values in the order bottom-left, bottom-right, top-left, top-right. Without bit 32 the
// offsets are not read (after reset they hold corner positions, not offsets).
//
// A sampler is a plain value: copy it freely. Its field order is part of the shared interface.

#include "binoq/zkBinoqAlignTypes.h"
#include "binoq/zkMatrixTypes.h"

#include <Qv/Image/Box.h>

namespace Zelkor::Binoq {

class BinoqAlignmentSampler {
public:
  // The unit format (0, 0, 1, 1), then reset().
  BinoqAlignmentSampler();

  // Alignment type 0, format (0, 0, 1, 1), both matrices identity, forward and inverse corner values
  // each (0, 0, 1, 1).
  void reset();
  // Alignment type 0, format = box, both matrices identity, forward and inverse corner values each
  // (y0, y0, y1, y1) of the box.
  void reset(const Qv::Image::Box& box);

  int getAlignmentType() const { return _alignmentType; }
  const Qv::Image::Box& getFormat() const { return _format; }
  // Maps an output position to the input position to sample (homogeneous, unit Frobenius norm).
  const Matrix33d& getInputSampleMatrix() const { return _inputSampleMatrix; }
  // Maps an input position to its output position (homogeneous, unit Frobenius norm).
  const Matrix33d& getOutputWarp() const { return _outputWarp; }
  // Skew offsets added after the output warp: bottom-left, bottom-right, top-left, top-right.
  const Vector4d& getForwardSkewOffsets() const { return _forwardSkewOffsets; }
  // Skew offsets added to an output position before the input sample matrix, same order.
  const Vector4d& getInverseSkewOffsets() const { return _inverseSkewOffsets; }

  // Stores the type and both matrices, then setSkewOffsets(cornerValues, box).
  void setAlignmentTransform(int alignmentType, const Matrix33d& inputSampleMatrix, const Matrix33d& outputWarp,
                             const Vector4d& cornerValues, const Qv::Image::Box& box);

  // Sets the format to the box and the skew offsets from the corner values c0..c3: the output y of the
  // box's bottom edge at its left and right side (c0, c1) and of its top edge at its left and right side
  // (c2, c3); (y0, y0, y1, y1) means no skew.
  // Forward offsets: (c0 - y0, c1 - y0, c2 - y1, c3 - y1). Inverse offsets: per side, the offsets that,
  // interpolated linearly in output y, carry the output positions c0 (c1) and c2 (c3) back to y0 and y1.
  // A box without width or height (r <= x or t <= y), over which the offsets cannot be interpolated, or a
  // non-finite corner value gives all eight offsets 0.
  void setSkewOffsets(const Vector4d& cornerValues, const Qv::Image::Box& box);

private:
  int _alignmentType = 0;
  Qv::Image::Box _format;
  Matrix33d _inputSampleMatrix;
  Matrix33d _outputWarp;
  Vector4d _forwardSkewOffsets;
  Vector4d _inverseSkewOffsets;
};

} // namespace Zelkor::Binoq
