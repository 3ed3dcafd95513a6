#pragma once

#include "Qv/Image/ViewerContext.h"

#include <string>

namespace Qv::Image {

class Op;

// Drives the overlay of one node in a viewer, as the host's viewer does: a draw pass asks the node for
// its handles (Op::build_handles) and draws them (the draw_handle of each op and knob registered);
// events go to the mouse or key handles the last draw pass registered, in order, until one uses it.
// Drawing calls OpenGL: the caller makes a context current and sets the projection to image pixels.
class Viewer {
public:
  explicit Viewer(Op& op);
  ~Viewer();
  Viewer(const Viewer&) = delete;
  Viewer& operator=(const Viewer&) = delete;

  ViewerContext& context() { return _context; }

  // Builds and draws the node's handles. Answers false when the node wants none (doAnyHandles 0).
  bool draw();
  // Sends an event (MOVE, PUSH, DRAG, RELEASE, KEY, KEYUP) to the handles of the last draw pass;
  // answers whether a handle used it.
  bool event(int event, float x, float y, int key = 0, int state = 0);

private:
  Op& _op;
  ViewerContext _context;
};

} // namespace Qv::Image
