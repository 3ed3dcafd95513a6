// A test node of the viewer's services, "TestScene" (one input, passed through). It logs into its
// knob "log" (entries separated by blanks) what the viewer asks of it:
//   - doAnyHandles answers 1, or 3 (its op tree cooked first) with "cook" on;
//   - build_handles logs "build 2d" or "build 3d" (the handle mode; "valid build 2d" when the op is
//     validated then) and registers its draw_handle;
//   - draw_handle logs "draw"; in a 2-D viewer it registers
//     a mouse handle: a press logs "pressA" (or "pressB" after the first press, which asks for the
//     handles again through update_handles), a move logs "move" and asks for the image again
//     (asapUpdate); in a 3-D viewer it draws a line in its "gl_color" from (-1, 0, 0) to (1, 0, 0)
//     (with "drawLine" on); in a 3-D viewer build_handles also registers a draw function that
//     registers a selection handle that logs "select NODE EVENT" ("none" for an empty selection) and
//     uses every selection of a node.
// Its metadata is its input's with "scene/NODE" = "1" added. qvTestSceneValidations counts the
// _validate calls of all TestScene ops.
#include "Qv/Image/Iop.h"
#include "Qv/Image/Knob.h"
#include "Qv/Image/KnobDeclarations.h"
#include "Qv/Image/Row.h"
#include "Qv/Image/ViewerContext.h"

#include <GL/gl.h>

#include <atomic>
#include <string>

using namespace Qv::Image;

namespace {

std::atomic<int> gValidations{0};

class TestScene : public Iop {
public:
  explicit TestScene(Node* node) : Iop(node) {}
  const char* Class() const override { return "TestScene"; }
  const char* node_help() const override { return "Logs what the viewer asks of it."; }
  void knobs(Knob_Closure& f) override {
    StringKnob(f, &_log, "log");
    BoolKnob(f, &_cook, "cook");
    BoolKnob(f, &_drawLine, "drawLine");
    ColorChipKnob(f, &_glColor, "gl_color");
  }
  void engine(int y, int x, int r, const ChannelSet& channels, Row& row) override {
    input(0)->iop()->get(y, x, r, channels, row);
  }

  int doAnyHandles(ViewerContext*) override { return _cook ? 3 : 1; }
  void build_handles(ViewerContext* context) override {
    log(std::string(validated() ? "valid " : "") + (context->transform_mode() == 0 ? "build 2d" : "build 3d"));
    add_draw_handle(context);
    if (context->transform_mode() != 0) context->addDrawHandle(&TestScene::addSelectionHandler, this);
  }
  void draw_handle(ViewerContext* context) override {
    log("draw");
    if (context->viewer_mode() != 0) return drawLine();
    const bool second = _pressed;
    context->addHandle(
        MouseHandleKind,
        [this, second](ViewerContext* c, Knob*, int) {
          if (c->event() == MOVE) {
            log("move");
            asapUpdate();
            return true;
          }
          if (c->event() != PUSH) return false;
          log(second ? "pressB" : "pressA");
          _pressed = true;
          update_handles();
          return true;
        },
        nullptr, 0);
  }

protected:
  void _validate(bool forReal) override {
    ++gValidations;
    Iop::_validate(forReal);
  }
  const MetaData::Bundle& _fetchMetaData(const char* key) override {
    _metaData = Iop::_fetchMetaData(key);
    _metaData.setData("scene/" + node_name(), "1");
    return _metaData;
  }

private:
  void drawLine() {
    if (_drawLine) {
      glColor4ub(GLubyte(_glColor >> 24), GLubyte(_glColor >> 16), GLubyte(_glColor >> 8), GLubyte(_glColor));
      glLineWidth(3);
      glBegin(GL_LINES);
      glVertex3f(-1, 0, 0);
      glVertex3f(1, 0, 0);
      glEnd();
    }
  }
  static void addSelectionHandler(Op* op, ViewerContext* context) {
    context->addSelectionHandle(op, [](Op* self, EventContext& change) {
      static_cast<TestScene*>(self)->log("select " + (change.object ? change.object->node_name() : std::string("none")) +
                                         " " + std::to_string(change.event));
      return change.object != nullptr;
    });
  }
  void log(const std::string& entry) {
    Knob* k = firstOp()->knob("log");
    k->setText(k->text().empty() ? entry : k->text() + " " + entry);
  }

  std::string _log;
  bool _cook = false;
  bool _drawLine = false;
  unsigned _glColor = 0xFFFFFFFF;
  bool _pressed = false;
  MetaData::Bundle _metaData;
};

Op* make(Node* node) { return new TestScene(node); }
const Op::Description kScene("TestScene", make);

} // namespace

extern "C" __attribute__((visibility("default"))) int qvTestSceneValidations() { return gValidations.load(); }
