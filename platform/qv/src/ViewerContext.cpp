/*
 * Stores the handles and draw requests that ops and knobs register, in order, and answers menus
 * from a queue of prepared choices, logging each one. It also holds state shared by the whole
 * process: the UI context behind a mutex, and the redraw count and active viewer context as
 * atomics.
 */
#include "Qv/Image/ViewerContext.h"

#include "Qv/Image/Menu.h"

#include <atomic>
#include <mutex>

namespace Qv::Image {

namespace {
std::mutex gUILock;
OutputContext gUIContext(1.0, 1, 3);
std::atomic<int> gRedraws{0};
std::atomic<ViewerContext*> gActive{nullptr};
} // namespace

int ViewerContext::menu(Menu* menu) {
  // Builds a log line such as: menu: 3 "Copy" 4(off) "Paste" -> 3
  std::string shown = "menu:";
  if (menu)
    for (const Menu::Entry& e : menu->entries()) {
      shown.append(" ").append(std::to_string(e.id)).append(e.enabled ? "" : "(off)");
      shown.append(" \"").append(e.text).append("\"");
    }
  int chosen = -1;
  if (!_menuChoices.empty()) {
    const int id = _menuChoices.front();
    // Each menu uses up one queued choice, even if that entry is disabled or there is no menu; the
    // result is then -1.
    _menuChoices.pop_front();
    if (menu && menu->isEnabled(id)) chosen = id;
  }
  shown.append(" -> ").append(chosen < 0 ? std::string("nothing") : std::to_string(chosen));
  _menuLog.push_back(shown);
  // The choice also becomes the current event, so code that reads the event sees the chosen id.
  _event = chosen < 0 ? NO_EVENT : chosen;
  return chosen;
}

void ViewerContext::addHandle(int kind, HandleCallback callback, Knob* knob, int index, float, float, float,
                              int cursor) {
  // The position is ignored; handles are matched by kind and order alone.
  _handles.push_back({kind, std::move(callback), knob, index, cursor, {}, nullptr});
}

void ViewerContext::addSelectionHandle(Op* op, SelectionCallback callback, int index, float, float, float,
                                       int cursor) {
  _handles.push_back({SelectionHandleKind, {}, nullptr, index, cursor, std::move(callback), op});
}

void ViewerContext::addDrawHandle(Op* op) { _drawOps.push_back(op); }
void ViewerContext::addDrawHandle(Knob* knob) { _drawKnobs.push_back(knob); }

void ViewerContext::addDrawHandle(DrawCallback callback, Op* op, unsigned mask) {
  _drawFunctions.push_back({std::move(callback), op, mask});
}

void ViewerContext::clearHandles() {
  _handles.clear();
  _drawOps.clear();
  _drawKnobs.clear();
  _drawFunctions.clear();
}

const OutputContext& UIContext() {
  std::lock_guard<std::mutex> guard(gUILock);
  return gUIContext;
}

void setUIContext(const OutputContext& context) {
  std::lock_guard<std::mutex> guard(gUILock);
  gUIContext = context;
}

int redrawRequests() { return gRedraws.load(); }
void countRedrawRequest() { ++gRedraws; }

ViewerContext* activeViewerContext() { return gActive.load(); }
// The pointer is not owned: whoever sets it must clear it before the context dies, as the Viewer
// destructor does.
void setActiveViewerContext(ViewerContext* context) { gActive.store(context); }

} // namespace Qv::Image
