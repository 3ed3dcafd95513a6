/*
 * Lets an op build its on-screen handles, draws them and passes mouse, key and selection events to
 * them. draw() rebuilds the lists in _context; event() and select() first redraw if a rebuild was
 * requested, then offer the event to the matching handles in order until a callback returns true.
 * The constructor makes this context the active one.
 */
#include "Qv/Image/Viewer.h"

#include "Qv/Image/Knob.h"
#include "Qv/Image/Op.h"

namespace Qv::Image {

Viewer::Viewer(Op& op) : _op(op), _tree(&op) {
  _context.setContext(UIContext());
  setActiveViewerContext(&_context);
}

Viewer::~Viewer() {
  // A viewer created later may have made its own context active; that one must stay.
  if (activeViewerContext() == &_context) setActiveViewerContext(nullptr);
}

bool Viewer::draw() {
  _context.clearHandles();
  // This draw meets any earlier request, so it is taken here; otherwise the next event would draw
  // again.
  _context.takeHandlesRequest();
  _context.setContext(UIContext());
  _context.event(DRAW_LINES);
  _context.transform_mode(_context.viewer_mode() == 0 ? 0 : 1);
  const int wanted = _op.doAnyHandles(&_context);
  if (wanted == 0) return false;
  // Bit 2 asks for a cooked tree before handles are built: 2 and 3 cook, 1 does not. If cooking
  // fails, the lists stay cleared.
  if ((wanted & 2) && !_tree.cook(_context.context())) return false;
  _op.build_handles(&_context);
  // Copies: drawing may register handles, which changes the context's lists.
  const std::vector<Op*> ops = _context.drawOps();
  const std::vector<Knob*> knobs = _context.drawKnobs();
  const std::vector<ViewerContext::DrawFunction> functions = _context.drawFunctions();
  for (Op* op : ops) op->draw_handle(&_context);
  for (Knob* knob : knobs) knob->draw_handle(&_context);
  for (const ViewerContext::DrawFunction& f : functions)
    if (f.callback && f.mask != 0) f.callback(f.op, &_context);
  return true;
}

bool Viewer::event(int event, float x, float y, int key, int state) {
  if (_context.takeHandlesRequest()) draw();
  _context.setContext(UIContext());
  _context.event(event);
  _context.setPosition(x, y);
  _context.key_ = key;
  _context.state_ = state;
  const bool mouse = event == MOVE || event == PUSH || event == DRAG || event == RELEASE;
  const bool keys = event == KEY || event == KEYUP;
  // A copy, since a callback may change the context's list during the loop.
  const std::vector<ViewerContext::Handle> handles = _context.handles();
  for (const ViewerContext::Handle& h : handles) {
    if (!((mouse && h.kind == MouseHandleKind) || (keys && h.kind == KeyHandleKind))) continue;
    // Set again for each handle because a callback that declined may have changed it, as menu()
    // does.
    _context.event(event);
    if (h.callback && h.callback(&_context, h.knob, h.index)) {
      if (mouse) _context.cursor(h.cursor);
      return true;
    }
  }
  return false;
}

bool Viewer::select(Op* selected, int event) {
  if (_context.takeHandlesRequest()) draw();
  _context.setContext(UIContext());
  _context.event(event);
  const std::vector<ViewerContext::Handle> handles = _context.handles();
  for (const ViewerContext::Handle& h : handles) {
    if (h.kind != SelectionHandleKind || !h.selection) continue;
    Op::EventContext change{event, selected, &_context};
    if (h.selection(h.op, change)) return true;
  }
  return false;
}

} // namespace Qv::Image
