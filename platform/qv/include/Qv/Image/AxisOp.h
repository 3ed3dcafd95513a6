#pragma once

#include "Qv/Image/Matrix4.h"
#include "Qv/Image/Op.h"

namespace Qv::Image {

// A node with a place in the 3-D world: knobs "translate" (x, y, z, world units) and "rotate"
// (degrees about x, y and z), each per view and animatable.
//
// World transform (local to world, acting on column vectors), rotation order Z, X, Y:
//   matrix() = T(translate) * Ry(rotate.y) * Rx(rotate.x) * Rz(rotate.z)
// so a local point is turned about z first, then x, then y, then moved. This is the order in which
// camera rotation angles are decomposed from projections, so decomposed angles rebuild the camera.
// Rotations are right-handed (Matrix4::rotationX/Y/Z). imatrix() is the inverse (world to local: the
// view matrix of a camera).
//
// The optional input "axis" is the parent: another Axis or a Camera whose world transform carries this
// one, so matrix() = parent.matrix() * the local transform above (at the same frame and view). Anything
// else on the input is no parent.
//
// The host node "Axis" is an AxisOp on its own: a place in the world for cameras to hang from.
class AxisOp : public Op {
public:
  explicit AxisOp(Node* node) : Op(node) {}

  const char* Class() const override { return "Axis"; }
  const char* node_help() const override;
  int minimum_inputs() const override { return 0; }
  int maximum_inputs() const override { return 1; }
  const char* input_label(int, char*) const override { return "axis"; }
  void knobs(Knob_Closure& f) override;
  void append(Hash& hash) override;

  // Values of the current context (stored by the host before validation).
  Matrix4 matrix() const;
  Matrix4 imatrix() const;
  // The Axis or Camera on the parent input (validated), or null.
  AxisOp* parentAxis() const;

protected:
  // The transform of the knobs alone.
  Matrix4 localMatrix() const;

  double _translate[3] = {0, 0, 0};
  double _rotate[3] = {0, 0, 0};
};

} // namespace Qv::Image
