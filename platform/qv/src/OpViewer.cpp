// The viewer side of ops and knobs: handles, the panel, the ui context.

#include "Qv/Image/Iop.h"
#include "Qv/Image/Knob.h"
#include "Qv/Image/KnobSet.h"
#include "Qv/Image/Op.h"
#include "Qv/Image/ViewerContext.h"

namespace Qv::Image {

void countRedrawRequest();

void Op::build_handles(ViewerContext* context) {
  for (Knob* k : knobSet().knobs())
    if (k->build_handle(context)) context->addDrawHandle(k);
}

// Asks the same question as build_handles() but stops at the first yes and adds no knob to the
// draw list itself.
int Op::doAnyHandles(ViewerContext* context) {
  for (Knob* k : knobSet().knobs())
    if (k->build_handle(context)) return 1;
  return 0;
}

void Op::add_draw_handle(ViewerContext* context) { context->addDrawHandle(this); }

// Asks the first op's knobs, so the answer does not depend on which op of the node is asked.
bool Op::panel_visible() const { return firstOp()->knobSet().panelOpen(); }

const OutputContext& Op::uiContext() const { return UIContext(); }

void Op::update_handles() const {
  // The request is counted even when no viewer is active to receive it.
  countRedrawRequest();
  if (ViewerContext* viewer = activeViewerContext()) viewer->requestHandles();
}

void Op::asapUpdate() const {
  countRedrawRequest();
  if (ViewerContext* viewer = activeViewerContext()) viewer->requestImage();
}

void Op::forget_request() {
  // Does nothing for an op without an image side.
  if (Iop* image = iop()) image->forgetRequests();
}

void Op::gotoContext(const OutputContext& context, bool) {
  // The context is set first so that knobs() sees it during the store; invalidating last makes the
  // next validate() use both the new context and the stored values.
  setOutputContext(context);
  knobSet().store(*this, context);
  invalidate();
}

// A knob without an owner counts as hidden.
bool Knob::isHandleVisible() const { return owner() && owner()->panelOpen(); }

const OutputContext& Knob::uiContext() const { return UIContext(); }

void Knob::redraw() { countRedrawRequest(); }

} // namespace Qv::Image
