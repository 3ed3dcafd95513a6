// Test nodes of the host's sampling services:
//   "TestRamp" (no input): channel z at pixel (x, y) = 1000 (z - 1) + 100 y + x, for red, green, blue
//     and alpha, over the script's format. qvTestRampWatch makes the calling thread the watched one
//     and answers how many rows ran on other threads since the last call.
//   "TestBlurOwner" (one input): its rows are those of a child Blur of its input, of size "size".
//   "TestSampleShift" (one input): each pixel is input 0 sampled at its centre moved by "shift" (xy),
//     with the filter of its "filter" knob and a footprint of one pixel, through one interest ratchet
//     per row.
//   "TestExecutable" (one input, executable): logs the protocol into its "log" knob ("begin",
//     "skip F/V", "exec F/V", "end", separated by blanks); each execute adds 1 to "count" and keys
//     "sampled" at the frame with input 0's red at pixel (0, 0); "skipOdd" skips odd frames,
//     "leftOnly" executes view 1 only, "failAt" (a frame, 0: never) fails that frame; with "ask" on,
//     beginExecuting asks "Clear the keys?" and logs the answer ("yes" or "no"). Its custom knob
//     "store" keeps a text and refuses the text "corrupt". Script buttons: "analyse" asks "Run the
//     analysis?" and, answered yes, executes the node over the script's frames; "broken" raises.
//   "TestPointer" (one input, passes it through): a viewer overlay. Its custom knob "interact" takes
//     the viewer's mouse and keys: a left press adds the point to "points" (a text of "x,y" pairs), a
//     key press logs "key CODE MODIFIERS" in "keys", a right press shows a menu (1 "clear points",
//     2 "mark", disabled while there are no points) and logs the choice. It draws a filled red disc
//     of radius 3 at every point and the text "N POINTS" in white at (2, 2).
#include "Qv/Image/Blur.h"
#include "Qv/Image/Executable.h"
#include "Qv/Image/Knob.h"
#include "Qv/Image/Tile.h"
#include "Qv/Image/Filter.h"
#include "Qv/Image/GL.h"
#include "Qv/Image/Menu.h"
#include "Qv/Image/ViewerContext.h"
#include "Qv/Image/InterestRatchet.h"
#include "Qv/Image/Iop.h"
#include "Qv/Image/KnobDeclarations.h"
#include "Qv/Image/Pixel.h"
#include "Qv/Image/Row.h"

#include <GL/gl.h>

#include <atomic>
#include <memory>
#include <thread>
#include <sstream>
#include <vector>
#include <ostream>
#include <set>
#include <string>

using namespace Qv::Image;

namespace {

std::atomic<std::thread::id> gWatched;
std::atomic<int> gRowsElsewhere{0};

class TestRamp : public Iop {
public:
  explicit TestRamp(Node* node) : Iop(node) {}
  const char* Class() const override { return "TestRamp"; }
  const char* node_help() const override { return "Ramp test image."; }
  int minimum_inputs() const override { return 0; }
  int maximum_inputs() const override { return 0; }

protected:
  void _validate(bool) override {
    info_.set(scriptFormat().box());
    info_.setFormat(scriptFormat());
    info_.setChannels(ChannelSet::rgba());
  }
  void engine(int y, int x, int r, const ChannelSet& channels, Row& row) override {
    if (std::this_thread::get_id() != gWatched.load()) ++gRowsElsewhere;
    for (Channel z : channels.channels()) {
      float* out = row.writable(z);
      for (int i = x; i < r; ++i) out[i] = float(1000 * (z - 1) + 100 * y + i);
    }
  }
};

class TestBlurOwner : public Iop {
public:
  explicit TestBlurOwner(Node* node) : Iop(node) {}
  const char* Class() const override { return "TestBlurOwner"; }
  const char* node_help() const override { return "Renders a child blur of its input."; }
  void knobs(Knob_Closure& f) override { DoubleKnob(f, &_size, "size"); }

protected:
  void _validate(bool forReal) override {
    if (!_blur) {
      _blur = std::make_unique<Blur>(node());
      _blur->parent(this);
    }
    _blur->size(_size, _size);
    _blur->set_input(0, input(0));
    _blur->validate(forReal);
    info_ = _blur->info();
  }
  void _request(int x, int y, int r, int t, const ChannelSet& channels, int count) override {
    _blur->request(Box(x, y, r, t), channels, count);
  }
  void engine(int y, int x, int r, const ChannelSet& channels, Row& row) override {
    _blur->get(y, x, r, channels, row);
  }

private:
  double _size = 0.0;
  std::unique_ptr<Blur> _blur;
};

class TestSampleShift : public Iop {
public:
  explicit TestSampleShift(Node* node) : Iop(node) {}
  const char* Class() const override { return "TestSampleShift"; }
  const char* node_help() const override { return "Samples its input at shifted points."; }
  void knobs(Knob_Closure& f) override {
    XYKnob(f, _shift, "shift");
    _filter.knobs(f);
  }

protected:
  void _validate(bool forReal) override {
    Iop::_validate(forReal);
    _filter.initialize();
  }
  void engine(int y, int x, int r, const ChannelSet& channels, Row& row) override {
    Iop* source = input(0) ? input(0)->iop() : nullptr;
    InterestRatchet ratchet;
    Pixel pixel(channels, &ratchet);
    for (Channel z : channels.channels()) row.writable(z);
    for (int i = x; i < r; ++i) {
      if (source) source->sample(float(i + 0.5 + _shift[0]), float(y + 0.5 + _shift[1]), 1, 1, &_filter, pixel);
      for (Channel z : channels.channels()) row.writable(z)[i] = source ? pixel[z] : 0.0f;
    }
  }

private:
  double _shift[2] = {0.0, 0.0};
  Filter _filter{Filter::Triangle};
};

class StoreKnob : public Knob {
public:
  StoreKnob(Knob_Closure* f, std::string* store) : Knob(f, "store"), _store(store) {}
  const char* Class() const override { return "StoreKnob"; }
  bool not_default() const override { return !_store->empty(); }
  void to_script(std::ostream& out, const OutputContext*, bool quote) const override {
    out << (quote ? "\"" : "") << *_store << (quote ? "\"" : "");
  }
  bool from_script(const char* text) override {
    if (std::string(text) == "corrupt") {
      error("the store text is corrupt");
      return false;
    }
    *_store = text;
    return true;
  }

private:
  std::string* _store;
};

class TestExecutable : public Iop, public Executable {
public:
  explicit TestExecutable(Node* node) : Iop(node), Executable(this) {}
  const char* Class() const override { return "TestExecutable"; }
  const char* node_help() const override { return "Logs how the host executes it."; }
  Executable* executable() override { return this; }
  void knobs(Knob_Closure& f) override {
    StringKnob(f, &_log, "log");
    IntKnob(f, &_count, "count");
    DoubleKnob(f, &_sampled, "sampled");
    BoolKnob(f, &_skipOdd, "skipOdd");
    BoolKnob(f, &_leftOnly, "leftOnly");
    IntKnob(f, &_failAt, "failAt");
    BoolKnob(f, &_ask, "ask");
    CustomKnob(f, f.makeKnobs() ? new StoreKnob(&f, &_store) : nullptr, "store");
    ScriptButtonKnob(f, "analyse", "Analyse",
                     "import tembra\n"
                     "node = tembra.thisNode()\n"
                     "if tembra.ask('Run the analysis?'):\n"
                     "    node['leftOnly'].setValue(1)\n"
                     "    tembra.execute(node, node.firstFrame(), node.lastFrame())\n");
    ScriptButtonKnob(f, "broken", "Broken", "import tembra\ntembra.thisNode()['count'].setValue(99)\nraise ValueError('broken on purpose')\n");
  }
  void engine(int y, int x, int r, const ChannelSet& channels, Row& row) override {
    input(0)->iop()->get(y, x, r, channels, row);
  }

  void beginExecuting() override {
    knob("log")->setText("begin");
    if (_ask) log(message_f('?', "%s", "Clear the keys?") ? "yes" : "no");
    knob("sampled")->clearAnimation();
    knob("sampled")->setAnimated();
  }
  void endExecuting() override { log("end"); }
  bool skipForContext(const OutputContext& context) const override {
    if (!_skipOdd || int(context.frame()) % 2 == 0) return false;
    const_cast<TestExecutable*>(this)->log("skip " + where(context));
    return true;
  }
  const std::set<int>* views() override {
    static std::set<int> left{1};
    return _leftOnly ? &left : nullptr;
  }
  void execute() override {
    const OutputContext& context = outputContext();
    log("exec " + where(context));
    if (int(context.frame()) == _failAt) {
      error("failed at frame " + std::to_string(_failAt));
      return;
    }
    knob("count")->setValue(knob("count")->value() + 1);
    RawGeneralTile tile(*input(0)->iop(), Box(0, 0, 1, 1), Chan_Red);
    const float* line = tile.lookupLine(Chan_Red, 0);
    knob("sampled")->setValueAt(line ? line[0] : -1.0, context.frame());
  }

private:
  static std::string where(const OutputContext& c) { return std::to_string(int(c.frame())) + "/" + std::to_string(c.view()); }
  void log(const std::string& entry) { knob("log")->setText(knob("log")->text() + " " + entry); }

  std::string _log;
  int _count = 0;
  double _sampled = 0.0;
  bool _skipOdd = false;
  bool _leftOnly = false;
  int _failAt = 0;
  bool _ask = false;
  std::string _store;
};

class PointerKnob : public Knob {
public:
  PointerKnob(Knob_Closure* f, Op* op) : Knob(f, "interact"), _op(op) {}
  const char* Class() const override { return "PointerKnob"; }
  bool build_handle(ViewerContext* context) override { return context->viewer_mode() == 0 && isHandleVisible(); }
  void draw_handle(ViewerContext* context) override {
    context->addHandle(MouseHandleKind, [this](ViewerContext* c, Knob*, int) { return mouse(c); }, this, 0, 0, 0, -10,
                       CrossCursor);
    context->addHandle(KeyHandleKind, [this](ViewerContext* c, Knob*, int) { return key(c); }, this, 0);
    const std::vector<std::pair<float, float>> pts = points();
    glColor4f(1, 0, 0, 1);
    for (const auto& [x, y] : pts) gl_circlef(x, y, 0, 3, 0, true);
    glColor4f(1, 1, 1, 1);
    gl_text((std::to_string(pts.size()) + " POINTS").c_str(), 2, 2);
  }

private:
  std::vector<std::pair<float, float>> points() const {
    std::vector<std::pair<float, float>> pts;
    std::istringstream in(_op->knob("points")->text());
    float x, y;
    char comma;
    while (in >> x >> comma >> y) pts.emplace_back(x, y);
    return pts;
  }
  void append(const char* name, const std::string& entry) {
    Knob* k = _op->knob(name);
    k->setText(k->text().empty() ? entry : k->text() + " " + entry);
  }
  bool mouse(ViewerContext* c) {
    if (c->event() != PUSH) return false;
    if (c->key_ == LeftButton) {
      std::ostringstream point;
      point << c->x() << "," << c->y();
      append("points", point.str());
      return true;
    }
    if (c->key_ != RightButton) return false;
    static Menu menu;
    if (menu.entries().empty()) {
      menu.add(1, "clear points");
      menu.add(2, "mark", BackspaceKey);
    }
    const bool any = !points().empty();
    menu.enable(1, any);
    menu.enable(2, any);
    c->menu(&menu);
    if (c->event() == 1) _op->knob("points")->setText("");
    append("keys", "menu " + std::to_string(c->event()));
    _op->update_handles();
    return true;
  }
  bool key(ViewerContext* c) {
    if (c->event() != KEY) return false;
    append("keys", "key " + std::to_string(c->key_) + " " + std::to_string(c->state_));
    return true;
  }

  Op* _op;
};

class TestPointer : public Iop {
public:
  explicit TestPointer(Node* node) : Iop(node) {}
  const char* Class() const override { return "TestPointer"; }
  const char* node_help() const override { return "Picks points in the viewer."; }
  void knobs(Knob_Closure& f) override {
    StringKnob(f, &_points, "points");
    StringKnob(f, &_keys, "keys");
    CustomKnob(f, f.makeKnobs() ? new PointerKnob(&f, this) : nullptr, "interact");
  }
  void engine(int y, int x, int r, const ChannelSet& channels, Row& row) override {
    input(0)->iop()->get(y, x, r, channels, row);
  }

private:
  std::string _points;
  std::string _keys;
};

template <class T> Op* make(Node* node) { return new T(node); }
const Op::Description kRamp("TestRamp", make<TestRamp>);
const Op::Description kBlurOwner("TestBlurOwner", make<TestBlurOwner>);
const Op::Description kSampleShift("TestSampleShift", make<TestSampleShift>);
const Op::Description kExecutable("TestExecutable", make<TestExecutable>);
const Op::Description kPointer("TestPointer", make<TestPointer>);

} // namespace

extern "C" __attribute__((visibility("default"))) int qvTestRampWatch() {
  gWatched.store(std::this_thread::get_id());
  return gRowsElsewhere.exchange(0);
}
