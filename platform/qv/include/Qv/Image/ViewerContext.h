#pragma once

#include "Qv/Image/Box.h"
#include "Qv/Image/Op.h"
#include "Qv/Image/OutputContext.h"

#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace Qv::Image {

class Knob;
class Menu;

// Viewer events: ViewerContext::event().
enum ViewerEvent : int {
  NO_EVENT = 0,
  DRAW_OPAQUE = 1,
  DRAW_TRANSPARENT = 2,
  DRAW_SHADOW = 3,
  DRAW_STIPPLED = 4,
  DRAW_LINES = 5,  // the draw event: nodes and knobs draw their overlays
  MOVE = 6,        // the pointer moved with no button held
  PUSH = 7,        // a mouse button went down (key_ the button)
  DRAG = 8,        // the pointer moved with a button held
  RELEASE = 9,     // a mouse button went up
  KEY = 10,        // a key went down (key_ the key code)
  KEYUP = 11,      // a key went up
};

// Mouse buttons in ViewerContext::key_ on PUSH, DRAG and RELEASE.
constexpr int LeftButton = 1, MiddleButton = 2, RightButton = 3;
// Key codes in ViewerContext::key_ on KEY and KEYUP: a printable key is its upper-case character.
constexpr int BackspaceKey = 0x01000003, ControlKey = 0x01000021, AltKey = 0x01000023, ShiftKey = 0x01000020,
              EscapeKey = 0x01000000, ReturnKey = 0x01000004, DeleteKey = 0x01000007;
// Modifier bits of ViewerContext::state_.
constexpr int SHIFT = 0x02000000, CTRL = 0x04000000, ALT = 0x08000000;

// Kinds of handles a node or knob registers while it draws (ViewerContext::addHandle).
constexpr int SelectionHandleKind = 12, MouseHandleKind = 21, KeyHandleKind = 22;

// Cursors a node may ask for (shown by an interactive viewer; recorded here).
constexpr int NoCursor = 0, CrossCursor = 2;

// What a viewer tells the nodes it shows, and what they register with it. One context per viewer;
// the host fills it before each event and each draw. Positions are image pixels (y up, pixel centres at
// whole numbers + 0.5).
class ViewerContext {
public:
  using HandleCallback = std::function<bool(ViewerContext*, Knob*, int)>;
  // A function run in the draw pass (addDrawHandle), with the op it draws for.
  using DrawCallback = std::function<void(Op*, ViewerContext*)>;
  // A selection handle's callback: the op that registered it and what changed.
  using SelectionCallback = std::function<bool(Op*, Op::EventContext&)>;

  // The event being handled or drawn, and its position, button or key, and modifier word.
  int event() const { return _event; }
  void event(int e) { _event = e; }
  float x() const { return _x; }
  float y() const { return _y; }
  void setPosition(float x, float y) { _x = x, _y = y; }
  int key() const { return key_; }
  int state() const { return state_; }
  int key_ = 0;
  int state_ = 0;

  // The frame and view (1-based) the viewer shows.
  const OutputContext& context() const { return _context; }
  void setContext(const OutputContext& context) { _context = context; }
  // 0: the viewer shows the 2-D image; any other value the 3-D scene.
  int viewer_mode() const { return _viewerMode; }
  void viewer_mode(int mode) { _viewerMode = mode; }
  // 0: 2-D handles are being built; any other value 3-D handles (a 3-D viewer builds 3-D ones).
  int transform_mode() const { return _transformMode; }
  void transform_mode(int mode) { _transformMode = mode; }
  // A float that is 0 while the viewer shows its image unwarped (2-D work needs it 0).
  float glOffset() const { return 0.0f; }

  // The viewer's display: gain and gamma applied to the image shown, and the colours of overlays.
  float gain() const { return _gain; }
  float gamma() const { return _gamma; }
  void setGainGamma(float gain, float gamma) { _gain = gain, _gamma = gamma; }
  unsigned fg_color() const { return _fgColor; }
  unsigned bg_color() const { return _bgColor; }
  // The viewport (the whole viewer, in window pixels) and the visible area of the image.
  const Box& viewport() const { return _viewport; }
  const Box& visibleViewportArea() const { return _visible; }
  void setViewport(const Box& viewport) { _viewport = viewport, _visible = viewport; }

  // Shows a menu and leaves the id of the chosen entry in event() (NO_EVENT when nothing is chosen);
  // answers the id, or -1. The command-line host answers from its queue of choices (queueMenuChoice).
  int menu(Menu* menu);
  void queueMenuChoice(int id) { _menuChoices.push_back(id); }
  // The texts of the menus shown so far, for logs.
  const std::vector<std::string>& menuLog() const { return _menuLog; }

  // Registers a handle while drawing: a mouse handle (MouseHandleKind) gets PUSH, DRAG, MOVE and RELEASE
  // events, a key handle (KeyHandleKind) KEY and KEYUP; the callback answers whether it used the event.
  void addHandle(int kind, HandleCallback callback, Knob* knob, int index, float x = 0, float y = 0,
                 float z = 0, int cursor = NoCursor);
  // Registers a selection handle (SelectionHandleKind) of op: a 3-D viewer calls it when its selection
  // changes, until one answers true.
  void addSelectionHandle(Op* op, SelectionCallback callback, int index = 0, float x = 0, float y = 0, float z = 0,
                          int cursor = NoCursor);
  // Registers an op or knob whose draw_handle is called in the draw pass.
  void addDrawHandle(Op* op);
  void addDrawHandle(Knob* knob);
  // Registers a function the draw pass runs (after the ops' and knobs' draw_handle), for op; mask
  // says which draw passes it takes part in (every one: all ones).
  void addDrawHandle(DrawCallback callback, Op* op, unsigned mask = 0xFFFFFFFFu);

  // Used by the viewer that drives the context.
  struct Handle {
    int kind;
    HandleCallback callback;
    Knob* knob;
    int index;
    int cursor;
    SelectionCallback selection;  // selection handles
    Op* op = nullptr;             // selection handles
  };
  const std::vector<Handle>& handles() const { return _handles; }
  const std::vector<Op*>& drawOps() const { return _drawOps; }
  const std::vector<Knob*>& drawKnobs() const { return _drawKnobs; }
  struct DrawFunction {
    DrawCallback callback;
    Op* op;
    unsigned mask;
  };
  const std::vector<DrawFunction>& drawFunctions() const { return _drawFunctions; }
  void clearHandles();
  int cursor() const { return _cursor; }
  void cursor(int c) { _cursor = c; }
  // What the nodes asked of the viewer since it last looked (Op::update_handles: build the handles
  // again; Op::asapUpdate: render the image again); taking a request clears it.
  void requestHandles() { _handlesWanted = true; }
  void requestImage() { _imageWanted = true; }
  bool takeHandlesRequest() { return std::exchange(_handlesWanted, false); }
  bool takeImageRequest() { return std::exchange(_imageWanted, false); }

private:
  int _event = NO_EVENT;
  float _x = 0, _y = 0;
  OutputContext _context;
  int _viewerMode = 0;
  int _transformMode = 0;
  float _gain = 1.0f, _gamma = 1.0f;
  unsigned _fgColor = 0xffffff00, _bgColor = 0x00000000;
  Box _viewport;
  Box _visible;
  std::deque<int> _menuChoices;
  std::vector<std::string> _menuLog;
  std::vector<Handle> _handles;
  std::vector<Op*> _drawOps;
  std::vector<Knob*> _drawKnobs;
  std::vector<DrawFunction> _drawFunctions;
  int _cursor = NoCursor;
  bool _handlesWanted = false;
  bool _imageWanted = false;
};

// The frame and view (1-based) that the viewer and the node panels show; frame 1, view 1 until set.
const OutputContext& UIContext();
void setUIContext(const OutputContext& context);

// Requests to redraw handles or images (Op::update_handles, Op::asapUpdate, Knob::redraw) so far.
int redrawRequests();

// The viewer context the user works in (null when no viewer is open).
ViewerContext* activeViewerContext();
void setActiveViewerContext(ViewerContext* context);

} // namespace Qv::Image
