/*
 * Builds the transform and projection matrices of axes and cameras from their knob values.
 * matrix() combines an axis's own place with those of the axes above it on input 0, and a camera
 * adds a lens projection to that. Points are column vectors, so the rightmost matrix of a product
 * applies first.
 */
#include "Qv/Image/CameraOp.h"

#include "Qv/Image/Hash.h"
#include "Qv/Image/KnobDeclarations.h"

#include <numbers>

namespace Qv::Image {

namespace {
constexpr double kDegrees = std::numbers::pi / 180.0;
// Parents deeper than this are ignored (the graph refuses cycles; this only bounds the walk).
constexpr int kMaxParents = 1000;
Op* makeCamera(Node* node) { return new CameraOp(node); }
Op* makeAxis(Node* node) { return new AxisOp(node); }
const Op::Description kCameraDescription("Camera", makeCamera);
const Op::Description kAxisDescription("Axis", makeAxis);
} // namespace

const char* AxisOp::node_help() const {
  return "A place in the 3-D world (translate, rotate), per view and animatable; cameras and other axes on "
         "its output move with it.";
}

void AxisOp::knobs(Knob_Closure& f) {
  XYZKnob(f, _translate, "translate", "translate");
  XYZKnob(f, _rotate, "rotate", "rotate");
}

void AxisOp::append(Hash& hash) {
  for (double v : _translate) hash.append(v);
  for (double v : _rotate) hash.append(v);
}

AxisOp* AxisOp::parentAxis() const {
  auto* parent = inputs() > 0 ? dynamic_cast<AxisOp*>(input(0)) : nullptr;
  // Callers read the parent's values directly, so it has to be validated first.
  if (parent && !parent->validated()) parent->validate(true);
  return parent;
}

// Turns about Z first, then X, then Y, and translates last; the knob angles are in degrees.
Matrix4 AxisOp::localMatrix() const {
  return Matrix4::translation(_translate[0], _translate[1], _translate[2]) * Matrix4::rotationY(_rotate[1] * kDegrees) *
         Matrix4::rotationX(_rotate[0] * kDegrees) * Matrix4::rotationZ(_rotate[2] * kDegrees);
}

Matrix4 AxisOp::matrix() const {
  Matrix4 world = localMatrix();
  const AxisOp* parent = parentAxis();
  // Each parent multiplies on the left, outside what is gathered so far: a child at x = 1 under a
  // parent at x = 10 turned 180 degrees about Y ends up at x = 9.
  for (int depth = 0; parent && depth < kMaxParents; ++depth, parent = parent->parentAxis())
    world = parent->localMatrix() * world;
  return world;
}

Matrix4 AxisOp::imatrix() const { return matrix().inverse(); }

const char* CameraOp::node_help() const {
  return "A camera of the host: its place (translate, rotate) and its lens and film back (focal, haperture, "
         "vaperture, win_translate, win_scale, skew), per view and animatable.";
}

void CameraOp::knobs(Knob_Closure& f) {
  AxisOp::knobs(f);
  DoubleKnob(f, &_focal, "focal", "focal length");
  DoubleKnob(f, &_haperture, "haperture", "horiz aperture");
  DoubleKnob(f, &_vaperture, "vaperture", "vert aperture");
  XYKnob(f, _winTranslate, "win_translate", "window translate");
  XYKnob(f, _winScale, "win_scale", "window scale");
  DoubleKnob(f, &_skew, "skew", "skew");
  ColorChipKnob(f, &_glColor, "gl_color", "3-D colour");
  ColorChipKnob(f, &_tileColor, "tile_color", "node colour");
}

void CameraOp::append(Hash& hash) {
  AxisOp::append(hash);
  for (double v : {_focal, _haperture, _vaperture, _winTranslate[0], _winTranslate[1], _winScale[0], _winScale[1], _skew})
    hash.append(v);
}

Matrix4 CameraOp::projection() const {
  // Focal length over half the film width: focal 50 and haperture 25 give 4, so with window scale
  // 1, no window translate and no skew, a point at x = 1, z = -4 lands at 1, the right edge.
  const double a = 2.0 * _focal / _haperture;
  Matrix4 p;
  for (int i = 0; i < 16; ++i) p.array()[i] = 0.0f;
  p(0, 0) = float(a / _winScale[0]);
  p(0, 1) = float(_skew * a / _winScale[0]);
  p(0, 2) = float(_winTranslate[0] / _winScale[0]);
  p(1, 1) = float(a / _winScale[1]);
  p(1, 2) = float(_winTranslate[1] / _winScale[1]);
  // With w = -z from the last row, z = -kNear maps to -1 and z = -kFar to 1.
  p(2, 2) = float(-(kFar + kNear) / (kFar - kNear));
  p(2, 3) = float(-2.0 * kFar * kNear / (kFar - kNear));
  p(3, 2) = -1.0f;
  return p;
}

} // namespace Qv::Image
