#pragma once

#include "Qv/Image/OpTree.h"
#include "Qv/Image/ViewerContext.h"

#include <string>

namespace Qv::Image {

class Op;

// Drives the overlay of one node in a viewer, as the host's viewer does: a draw pass asks the node for
// its handles (Op::build_handles) and draws them (the draw_handle of each op and knob registered);
// events go to the mouse or key handles the last draw pass registered, in order, until one uses it.
// A node that asked for its handles again (Op::update_handles) gets a draw pass before the next event
// reaches them. A node whose doAnyHandles answers bit 2 is validated at the viewer's
// frame and view (its op tree cooked) before it draws.
//
// The viewer shows the 2-D image (viewer_mode 0) or, after context().viewer_mode(1), the 3-D scene:
// then the draw pass builds 3-D handles (transform_mode 1), and select() tells the selection handles
// (SelectionHandleKind) that the selection changed.
// Drawing calls OpenGL: the caller makes a context current and sets the projection (image pixels in
// 2-D, the scene's camera in 3-D).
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
  // Tells the selection handles of the last draw pass that the selection is now `selected` (null:
  // nothing), changed by the viewer event `event`; answers whether a handle used it.
  bool select(Op* selected, int event = PUSH);

private:
  Op& _op;
  ViewerContext _context;
  OpTree _tree;
};

} // namespace Qv::Image
