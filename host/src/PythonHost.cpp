// The host's Python: the embedded module `tembra` (and the stand-in `tembrascripts.renderdialog`),
// `tembra press` and `tembra python`.

#include "Tembra/FrameRange.h"
#include "Tembra/HostError.h"
#include "Tembra/ScriptCommands.h"
#include "Tembra/Script.h"
#include "Tembra/ScriptGraph.h"

#include <Qv/Image/Graph.h>
#include <Qv/Image/Knob.h>
#include <Qv/Image/KnobCurve.h>
#include <Qv/Image/KnobError.h>
#include <Qv/Image/KnobSet.h>
#include <Qv/Image/Message.h>
#include <Qv/Image/Op.h>
#include <Qv/Image/ViewerContext.h>

#include <pybind11/embed.h>
#include <pybind11/stl.h>

#include <fstream>
#include <iostream>
#include <sstream>

namespace py = pybind11;

namespace Tembra {

namespace {

using Qv::Image::Graph;
using Qv::Image::Knob;
using Qv::Image::Op;

// What the module works on while a script runs.
struct PythonSession {
  // Borrowed from the caller of RunPython, which sets the session before a script runs and resets
  // it after success or a Python error. Null means that no script is open.
  Graph* graph = nullptr;
  Op* thisNode = nullptr;     // the node whose button runs, or none
  std::string renderFrames;   // the render dialog's frame range text
};
// The functions bound into the module get no graph argument from Python, so they reach the open
// script through this one process-wide session.
PythonSession gSession;

Graph& CurrentGraph() {
  if (!gSession.graph) throw std::runtime_error("no script is open");
  return *gSession.graph;
}

// A name a script may give a node: what a saved script can hold.
void CheckNodeName(const std::string& name) {
  // A dot separates node from knob in NODE.KNOB, and CommandPress splits at the first one, so a
  // node "a.b" could not be addressed there.
  if (name.find('.') != std::string::npos) throw py::value_error("node name '" + name + "' must not contain '.'");
  // The unsigned type matters: where char is signed, the bytes of a non-ASCII name would be
  // negative and fail the < 0x20 test. As written, bytes from 0x80 up are accepted.
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7F) throw py::value_error("node name '" + name + "' holds a control character");
}

// The keys of one knob channel in a view, with the curve's interpolation: what `animation` gives and
// `copyAnimation` takes.
struct PyCurve {
  Qv::Image::KnobCurve curve;

  // Builds a new list of (time, value) tuples, the same order copyKeys takes. Changing the list in
  // Python does not change the curve.
  py::list keys() const {
    py::list out;
    for (const Qv::Image::KnobKey& key : curve.keys()) out.append(py::make_tuple(key.time, key.value));
    return out;
  }
  double evaluate(double time) const {
    // A curve without keys has no value to give, so Python gets a ValueError instead of a made-up
    // number.
    if (curve.empty()) throw py::value_error("the curve has no keys");
    return curve.evaluate(time, 0.0);
  }
};

// A node of the script. It holds the node's first op, so it stays the same node when renamed; the
// graph keeps its nodes while a script runs (Python cannot remove one).
struct PyNode {
  // Identity is this pointer, and __eq__ compares it. The name is asked from the op on each call,
  // so wrappers a script already holds show a new name after a rename.
  Op* node;

  Op& op() const { return *node; }
  std::string name() const { return node->node_name(); }
  Graph& graph() const { return CurrentGraph(); }
};

// A knob of a node. "name" on a node without such a knob is the node's name.
struct PyKnob {
  Op* node;
  std::string name;

  // A real knob called "name" wins over the fallback. For the fallback, value and setValue work on
  // the node's name, while methods that go through knob() raise ValueError because there is no
  // knob behind it.
  bool isNodeName() const { return name == "name" && !node->knob("name"); }
  Knob& knob() const {
    Knob* k = node->knob(name.c_str());
    if (!k) throw py::value_error("node '" + node->node_name() + "' has no knob '" + name + "'");
    return *k;
  }
  // The result is a str for the node name, for text and label knobs and for knobs without
  // elements; channel is ignored then. Other knobs give a float, also where the knob stands for a
  // whole number or a switch.
  py::object value(int channel, int view) const {
    if (isNodeName()) return py::str(node->node_name());
    Knob& k = knob();
    if (k.valueType() == Qv::Image::KnobValueType::Text || k.valueType() == Qv::Image::KnobValueType::Label)
      return py::str(k.text(view));
    if (k.elementCount() == 0) return py::str(k.text(view));
    return py::float_(k.value(channel, view));
  }
  // The type of the Python value picks the route. A str is stored as it is in a Text knob, for the
  // given view, and parsed by fromText in other knobs, where channel, time and view play no part.
  // A number goes to setValue, or to setValueAt when a time is given.
  void setValue(py::object value, int channel, py::object time, int view) const {
    if (isNodeName()) return Rename(PyNode{node}, value.cast<std::string>());
    Knob& k = knob();
    try {
      if (py::isinstance<py::str>(value)) {
        k.valueType() == Qv::Image::KnobValueType::Text ? (void)k.setText(value.cast<std::string>(), view)
                                                        : k.fromText(value.cast<std::string>());
      } else if (time.is_none()) {
        k.setValue(value.cast<double>(), channel, view);
      } else {
        k.setValueAt(value.cast<double>(), time.cast<double>(), channel, view);
      }
    } catch (const Qv::Image::KnobError& e) {
      throw py::value_error(e.what());
    }
  }
  // Sets a key; a channel that is not animated becomes animated first.
  void setValueAt(double value, double time, int channel, int view) const {
    try {
      Knob& k = knob();
      // setAnimated is called just for a channel that is not animated yet, so one that already has
      // a curve goes straight to receiving the new key.
      if (!k.isAnimated(channel, view)) k.setAnimated(channel, view);
      k.setValueAt(value, time, channel, view);
    } catch (const Qv::Image::KnobError& e) {
      throw py::value_error(e.what());
    }
  }
  // The curve of one channel in a view; None when the channel is not animated there.
  py::object animation(int channel, int view) const {
    const Knob& k = knob();
    // The elements are indexed directly below, so the range is checked here. A channel of -1, the
    // default of the setters, is refused with IndexError; as a size_t it would become a huge
    // index.
    if (channel < 0 || channel >= k.elementCount()) throw py::index_error("no channel " + std::to_string(channel));
    const Qv::Image::KnobValue& whole = k.wholeValue();
    auto it = whole.views.find(view);
    // A view without an entry of its own reads the shared value: if views holds just view 2,
    // asking for view 1 gives the shared curve.
    const Qv::Image::KnobViewValue& v = it != whole.views.end() ? it->second : whole.shared;
    const Qv::Image::KnobElement& element = v.elements[std::size_t(channel)];
    // The curve is copied into the PyCurve, so what Python holds is a snapshot that can be handed
    // to copyAnimation on another knob.
    return element.animated ? py::cast(PyCurve{element.curve}) : py::object(py::none());
  }
  // Makes the channel animated in the view with the curve's keys and interpolation.
  void copyAnimation(int channel, const PyCurve& curve, int view) const {
    try {
      Knob& k = knob();
      // The order matters. The channel is made animated first, then its keys are removed, so
      // neither old keys nor one that animating might add mix with the new ones. An empty curve
      // adds no keys.
      k.setAnimated(channel, view);
      k.removeAllKeys(channel, view);
      for (const Qv::Image::KnobKey& key : curve.curve.keys()) k.setValueAt(key.value, key.time, channel, view);
      k.setInterpolation(curve.curve.interpolation(), channel, view);
    } catch (const Qv::Image::KnobError& e) {
      throw py::value_error(e.what());
    }
  }
  void copyKeys(int channel, const std::vector<std::pair<double, double>>& keys, int view) const {
    // Goes through a temporary curve, so pairs such as [(1, 0.0), (10, 5.0)] are read as (time,
    // value). The channel takes the interpolation of a default-constructed curve, not the one it
    // had before.
    PyCurve curve;
    for (const auto& [time, value] : keys) curve.curve.setKey(time, value);
    copyAnimation(channel, curve, view);
  }
  void setVisible(bool visible) const {
    visible ? knob().clearFlag(Qv::Image::KNOB_HIDDEN) : knob().setFlag(Qv::Image::KNOB_HIDDEN);
  }

  static void Rename(const PyNode& node, const std::string& newName) {
    // Shared by Node.setName and by setValue on the "name" fallback, so both ways of renaming
    // apply the same name rules and turn a graph refusal into ValueError.
    CheckNodeName(newName);
    try {
      node.graph().renameNode(node.name(), newName);
    } catch (const Qv::Image::GraphError& e) {
      throw py::value_error(e.what());
    }
  }
};

// Looks the knob up when it is asked for, so node["x"] raises KeyError at once. The wrapper keeps
// the name rather than a Knob pointer, and the knob is found again on later use.
PyKnob KnobOf(const PyNode& n, const std::string& knobName) {
  PyKnob knob{n.node, knobName};
  if (!n.op().knob(knobName.c_str()) && !knob.isNodeName())
    throw py::key_error("node '" + n.name() + "' has no knob '" + knobName + "'");
  return knob;
}

std::vector<std::string> KnobNames(const PyNode& n) {
  std::vector<std::string> names;
  // Knobs without a name are left out, since knob() and [] find knobs by name. The "name" fallback
  // is not listed unless the node has such a knob.
  for (const Knob* k : n.op().knobSet().knobs())
    if (!k->name().empty()) names.push_back(k->name());
  return names;
}

py::object InputOf(const PyNode& n, int input) {
  const std::string from = n.graph().inputName(n.name(), input);
  return from.empty() ? py::object(py::none()) : py::cast(PyNode{n.graph().node(from)});
}

// Connects input `input` to `from`; None disconnects it, which for an input the node does not have
// (a Camera's, here) changes nothing.
void SetInput(const PyNode& n, int input, py::object from) {
  // The early return is for None alone. With maximum_inputs() of 1, setInput(1, None) does
  // nothing, while connecting a node to input 1 still goes to the graph, which may refuse it.
  if (from.is_none() && input >= n.op().maximum_inputs()) return;
  try {
    n.graph().setInput(n.name(), input, from.is_none() ? std::string() : from.cast<PyNode>().name());
  } catch (const Qv::Image::GraphError& e) {
    throw py::value_error(e.what());
  }
}

Qv::Image::NodePosition PositionOf(const PyNode& n) {
  // A node without a stored position reports the default one. setXpos and setYpos read the other
  // coordinate through here, so moving along one axis keeps the other.
  return n.graph().position(n.name()).value_or(Qv::Image::NodePosition{});
}

// The last parameter is the script's inpanel argument; it is accepted so that calls passing it
// work, and has no effect here.
PyNode CreateNode(const std::string& className, const std::string& settings, bool) {
  Graph& graph = CurrentGraph();
  // settings: "name VALUE knob VALUE ..." pairs, as the host's node-creation text takes them.
  std::istringstream words(settings);
  std::vector<std::pair<std::string, std::string>> pairs;
  // Words are split at white space, so a value is a single word. A last word without a partner
  // forms no pair: "size 5 mix" sets size and nothing else.
  for (std::string k, v; words >> k >> v;) pairs.emplace_back(k, v);
  std::string name;
  // If name is given more than once, the last one counts.
  for (const auto& [k, v] : pairs)
    if (k == "name") name = v;
  // Counts up from 1 to the first free name: with Blur1 and Blur2 in the graph, a new Blur becomes
  // Blur3. The name.empty() test makes the loop run once before the graph is asked.
  if (name.empty())
    for (int n = 1; name.empty() || graph.node(name); ++n) name = className + std::to_string(n);
  // Generated names are checked too, because the class name in them comes from the script.
  CheckNodeName(name);
  try {
    Op* op = graph.addNode(className, name);
    for (const auto& [k, v] : pairs) {
      if (k == "name") continue;
      Knob* knob = op->knob(k.c_str());
      if (!knob) throw py::value_error("node class '" + className + "' has no knob '" + k + "'");
      knob->fromText(v);
    }
    return PyNode{op};
  } catch (const Qv::Image::GraphError& e) {
    throw py::value_error(e.what());
  } catch (const Qv::Image::KnobError& e) {
    throw py::value_error(e.what());
  }
}

void Execute(const PyNode& node, const std::vector<int>& frames) {
  const Qv::Image::RenderResult result = CurrentGraph().executeFrames(node.name(), frames);
  // A failed render reaches the script as RuntimeError. If the script does not catch it, the run
  // counts as failed and the script file is not saved.
  if (!result.ok) throw std::runtime_error(result.node + ": " + result.error);
}

std::vector<int> FramesOf(const std::vector<std::string>& ranges) {
  std::vector<int> frames;
  for (const std::string& text : ranges) {
    const std::vector<int> part = ParseFrameRanges(text);
    // Ranges are joined in the order given, without sorting or merging, so a frame named by two
    // texts appears twice in the list.
    frames.insert(frames.end(), part.begin(), part.end());
  }
  return frames;
}

// The render dialog of the host, for scripts that offer one: its frame range is the one given to
// tembra (--render-frames), else the script's; it is "accepted" exactly when --render-frames was given.
constexpr const char* kRenderDialogSource = R"(
import tembra

class _Control:
    def __init__(self, value=''):
        self._value = value
        self._visible = True
    def value(self):
        return self._value
    def setValue(self, value):
        self._value = value
    def setVisible(self, visible):
        self._visible = bool(visible)
    def visible(self):
        return self._visible

class RenderDialogState:
    pass

_gRenderDialogState = RenderDialogState()

class RenderDialog:
    def __init__(self, state, root, nodes, exceptOnError=True):
        self._state = state
        self._nodes = nodes
        given = tembra._renderFrames()
        self._accept = bool(given)
        self._frameRange = _Control(given or '%d-%d' % (root.firstFrame(), root.lastFrame()))
        self._useProxy = _Control(False)
        self._bgRender = _Control(False)
        self._continueOnError = _Control(False)
        self._viewSelection = _Control(tembra.views())
    def showModalDialog(self):
        return self._accept
)";

}  // namespace

// The macro registers the module with Python before the interpreter starts, and this body runs at
// the first import. Functions bound here look at the session when they are called, not when they
// are bound.
PYBIND11_EMBEDDED_MODULE(tembra, m) {
  m.doc() = "The host's scripting module: the nodes and knobs of the open script.";
  // Scripts cannot construct this type, Knob, Node or Root, as no constructor is bound; they get
  // them from the module's functions and from each other.
  py::class_<PyCurve>(m, "AnimationCurve")
      .def("keys", &PyCurve::keys)
      .def("size", [](const PyCurve& c) { return c.curve.keys().size(); })
      .def("__len__", [](const PyCurve& c) { return c.curve.keys().size(); })
      .def("evaluate", &PyCurve::evaluate, py::arg("time"))
      .def("interpolation", [](const PyCurve& c) { return std::string(KnobInterpolationName(c.curve.interpolation())); });
  // value reads channel 0 by default, while the setters default to -1. splitView and unsplitView
  // add 1 to the view they are given, so splitView(0) splits view 1; the other methods pass the
  // view on unchanged. Of the two copyAnimation overloads, pybind11 tries the one taking a curve
  // first, and a list of pairs falls to copyKeys.
  py::class_<PyKnob>(m, "Knob")
      .def("name", [](const PyKnob& k) { return k.name; })
      .def("value", &PyKnob::value, py::arg("channel") = 0, py::arg("view") = 0)
      .def("getValue", &PyKnob::value, py::arg("channel") = 0, py::arg("view") = 0)
      .def("setValue", &PyKnob::setValue, py::arg("value"), py::arg("channel") = -1, py::arg("time") = py::none(),
           py::arg("view") = 0)
      .def("setValueAt", &PyKnob::setValueAt, py::arg("value"), py::arg("time"), py::arg("channel") = -1,
           py::arg("view") = 0)
      .def("isAnimated", [](const PyKnob& k, int channel, int view) { return k.knob().isAnimated(channel, view); },
           py::arg("channel") = -1, py::arg("view") = 0)
      .def("setAnimated", [](const PyKnob& k, int channel, int view) { k.knob().setAnimated(channel, view); },
           py::arg("channel") = -1, py::arg("view") = 0)
      .def("clearAnimated", [](const PyKnob& k, int channel, int view) { k.knob().clearAnimation(channel, view); },
           py::arg("channel") = -1, py::arg("view") = 0)
      .def("keyCount", [](const PyKnob& k, int channel, int view) { return k.knob().keyCount(channel, view); },
           py::arg("channel") = -1, py::arg("view") = 0)
      .def("splitView", [](const PyKnob& k, int view0) { k.knob().splitView(view0 + 1); }, py::arg("view"))
      .def("unsplitView", [](const PyKnob& k, int view0) { k.knob().unsplitView(view0 + 1); }, py::arg("view"))
      .def("animation", &PyKnob::animation, py::arg("channel"), py::arg("view") = 0)
      .def("copyAnimation", &PyKnob::copyAnimation, py::arg("channel"), py::arg("curve"), py::arg("view") = 0)
      .def("copyAnimation", &PyKnob::copyKeys, py::arg("channel"), py::arg("keys"), py::arg("view") = 0)
      .def("enabled", [](const PyKnob& k) { return k.knob().isEnabled(); })
      .def("setEnabled", [](const PyKnob& k, bool on) { k.knob().enable(on); })
      .def("visible", [](const PyKnob& k) { return !k.knob().hasFlag(Qv::Image::KNOB_HIDDEN); })
      .def("setVisible", &PyKnob::setVisible, py::arg("visible"))
      .def("press", [](const PyKnob& k) {
        // press() answers false for a knob that cannot be pressed, and that answer becomes
        // ValueError.
        if (!k.knob().press()) throw py::value_error("knob '" + k.name + "' is not a button");
      });
  // Calls that place or connect a node pass its current name to the graph, so they keep working
  // after a rename.
  py::class_<PyNode>(m, "Node")
      .def("name", &PyNode::name)
      .def("setName", &PyKnob::Rename, py::arg("name"))
      .def("Class", [](const PyNode& n) { return std::string(n.op().Class()); })
      .def("knob", &KnobOf)
      .def("__getitem__", &KnobOf)
      .def("knobs", &KnobNames)
      .def("input", &InputOf)
      .def("setInput", &SetInput)
      .def("firstFrame", [](const PyNode& n) { return n.op().scriptFirstFrame(); })
      .def("lastFrame", [](const PyNode& n) { return n.op().scriptLastFrame(); })
      .def("width", [](const PyNode& n) { return n.op().scriptFormat().width(); })
      .def("height", [](const PyNode& n) { return n.op().scriptFormat().height(); })
      .def("xpos", [](const PyNode& n) { return PositionOf(n).x; })
      .def("ypos", [](const PyNode& n) { return PositionOf(n).y; })
      .def("setXpos", [](const PyNode& n, int x) { n.graph().setPosition(n.name(), {x, PositionOf(n).y}); })
      .def("setYpos", [](const PyNode& n, int y) { n.graph().setPosition(n.name(), {PositionOf(n).x, y}); })
      .def("setXYpos", [](const PyNode& n, int x, int y) { n.graph().setPosition(n.name(), {x, y}); })
      .def("screenWidth", [](const PyNode&) { return Graph::kNodeScreenWidth; })
      .def("screenHeight", [](const PyNode&) { return Graph::kNodeScreenHeight; })
      .def("__eq__", [](const PyNode& a, const PyNode& b) { return a.node == b.node; })
      .def("__repr__", [](const PyNode& n) { return "<tembra.Node " + n.name() + ">"; });
  // Holds no state: the frame range is read from the current graph on each call.
  struct Root {};
  py::class_<Root>(m, "Root")
      .def("name", [](const Root&) { return std::string("root"); })
      .def("firstFrame", [](const Root&) { return CurrentGraph().firstFrame(); })
      .def("lastFrame", [](const Root&) { return CurrentGraph().lastFrame(); });
  struct FrameRanges {
    std::vector<int> frames;
  };
  py::class_<FrameRanges>(m, "FrameRanges")
      .def(py::init([](py::object ranges) {
        // A lone string needs its own branch because pybind11 does not convert a str to a vector
        // of strings. "1-5" and ["1-5"] therefore give the same frames.
        if (py::isinstance<py::str>(ranges)) return FrameRanges{FramesOf({ranges.cast<std::string>()})};
        return FrameRanges{FramesOf(ranges.cast<std::vector<std::string>>())};
      }))
      .def("toFrameList", [](const FrameRanges& r) { return r.frames; });

  // None when no button is running, as under `tembra python`, which passes an empty node name.
  m.def("thisNode", []() { return gSession.thisNode ? py::cast(PyNode{gSession.thisNode}) : py::object(py::none()); });
  m.def("root", []() { return Root{}; });
  m.def("toNode", [](const std::string& name) {
    Op* op = CurrentGraph().node(name);
    // An unknown name gives None rather than an error, so scripts can test whether a node exists.
    return op ? py::cast(PyNode{op}) : py::object(py::none());
  });
  m.def("allNodes", []() {
    std::vector<PyNode> nodes;
    for (const std::string& name : CurrentGraph().nodeNames()) nodes.push_back(PyNode{CurrentGraph().node(name)});
    return nodes;
  });
  m.def("createNode", &CreateNode, py::arg("nodeClass"), py::arg("knobs") = "", py::arg("inpanel") = true);
  m.def("views", []() { return CurrentGraph().views(); });
  m.def("execute", [](const PyNode& node, int first, int last) {
    std::vector<int> frames;
    // The counter is wider than int so that the loop ends when last is the largest int; an int
    // counter would overflow there. With first above last the list is empty.
    for (long long f = first; f <= last; ++f) frames.push_back(int(f));
    Execute(node, frames);
  });
  // The overloads are told apart by argument types: two ints, a FrameRanges object, or a list of
  // range texts such as ["1-3", "7"]. They all end in Execute.
  m.def("execute", [](const PyNode& node, const FrameRanges& ranges) { Execute(node, ranges.frames); });
  m.def("execute", [](const PyNode& node, const std::vector<std::string>& ranges) { Execute(node, FramesOf(ranges)); });
  m.def("ask", [](const std::string& text) { return Qv::Image::ask(text); });
  m.def("message", [](const std::string& text) { Qv::Image::showMessage({}, 'i', text); });
  // Read by the render dialog source: an empty text makes the dialog answer False and fall back to
  // the root's range, for example "1-100".
  m.def("_renderFrames", []() { return gSession.renderFrames; });
  py::module_ nodes = m.def_submodule("nodes", "Node classes as functions: tembra.nodes.Camera() makes a Camera.");
  // Python calls a module's __getattr__ for names it does not find there, so any class name yields
  // a function. Whether the class exists shows when that function is called and CreateNode asks
  // the graph.
  nodes.def("__getattr__", [](const std::string& className) -> py::object {
    // Python itself probes modules for double-underscore names; these must raise AttributeError,
    // or it would receive a node-making function in their place.
    if (className.starts_with("__")) throw py::attribute_error(className);
    // The name is captured by value because the function outlives this call. Arguments are
    // accepted and ignored.
    return py::cpp_function([className](py::args, py::kwargs) { return CreateNode(className, "", true); });
  });
}

namespace {

// Runs Python source with the module set up for the graph; answers false (the traceback shown on
// standard error) when it raises.
bool RunPython(const std::string& source, const std::string& fileName, Graph& graph, const std::string& thisNode,
               const HostOptions& options) {
  // Started by the first call and kept until the process ends, so a later call would reuse the
  // same interpreter.
  static py::scoped_interpreter interpreter;
  gSession = PythonSession{&graph, thisNode.empty() ? nullptr : graph.node(thisNode), options.renderFrames};
  try {
    py::module_ scripts = py::module_::import("types").attr("ModuleType")("tembrascripts");
    py::module_ dialog = py::module_::import("types").attr("ModuleType")("tembrascripts.renderdialog");
    // Running the source with the module's __dict__ as its globals makes the classes attributes of
    // the module. Its `import tembra` loads the embedded module.
    py::exec(kRenderDialogSource, dialog.attr("__dict__"));
    // Python does not set this attribute when it finds the submodule already in sys.modules, so it
    // is set by hand. The two sys.modules entries below let `import tembrascripts.renderdialog`
    // succeed without a search for files.
    scripts.attr("renderdialog") = dialog;
    py::module_::import("sys").attr("modules")["tembrascripts"] = scripts;
    py::module_::import("sys").attr("modules")["tembrascripts.renderdialog"] = dialog;
    py::dict globals;
    globals["__builtins__"] = py::module_::import("builtins");
    // With this name, a script's `if __name__ == "__main__":` block runs.
    globals["__name__"] = "__main__";
    // Compiled separately so that tracebacks show fileName. The source becomes a Python str
    // decoded from UTF-8; other bytes, like a syntax error, raise here and are handled as a failed
    // run.
    py::object code = py::module_::import("builtins").attr("compile")(source, fileName, "exec");
    py::module_::import("builtins").attr("exec")(code, globals);
  } catch (py::error_already_set& e) {
    // The exception object has taken the error out of Python; restore puts it back so that
    // PyErr_Print has something to print.
    e.restore();
    PyErr_Print();
    // The graph belongs to the caller, so the session must not keep pointers into it after the
    // run.
    gSession = PythonSession{};
    return false;
  }
  gSession = PythonSession{};
  return true;
}

struct OpenScript {
  Script script;
  Graph graph;
};

void Open(OpenScript& open, const std::string& path, const CommandHooks& hooks) {
  // A script that cannot be loaded throws before any node class is loaded. The classes are loaded
  // before BuildGraph, which needs them to make the nodes.
  open.script = LoadScript(path);
  hooks.loadNodeClasses();
  BuildGraph(open.script, open.graph, path);
  Qv::Image::setUIContext(open.graph.context(open.script.firstFrame, 1));
}

// Runs the Python source on the open script and saves it; a failure leaves the script file as it was.
int RunAndSave(const std::string& source, const std::string& sourceName, OpenScript& open, const std::string& path,
               const std::string& thisNode, const CommandHooks& hooks, const HostOptions& options,
               const std::string& done) {
  // The hook has the graph for just the time of the run. RunPython answers false for a Python
  // error instead of throwing, so the null call below is reached then too.
  hooks.running(&open.graph);
  const bool ok = RunPython(source, sourceName, open.graph, thisNode, options);
  hooks.running(nullptr);
  if (!ok) {
    std::cerr << "tembra: '" << sourceName << "' failed; script '" << path << "' left as it was\n";
    return 1;
  }
  // What is saved is made from the graph as the run left it, not from the script that was loaded,
  // so edits made through Python end up in the file.
  SaveScript(GraphToScript(open.graph), path);
  std::cout << "tembra: " << done << "; saved " << path << "\n";
  return 0;
}

}  // namespace

int CommandPress(const std::vector<std::string_view>& args, const CommandHooks& hooks, const HostOptions& options) {
  if (args.size() != 2) throw HostError("`tembra press` needs a SCRIPT and a NODE.KNOB");
  const std::string path(args[0]);
  const std::string target(args[1]);
  const size_t dot = target.find('.');
  // Both sides of the dot must be non-empty. The split is at the first dot, so "A.b.c" means knob
  // "b.c" of node "A".
  if (dot == std::string::npos || dot == 0 || dot + 1 == target.size()) {
    throw HostError("`tembra press` needs NODE.KNOB, not '" + target + "'");
  }
  const std::string nodeName = target.substr(0, dot), knobName = target.substr(dot + 1);
  OpenScript open;
  Open(open, path, hooks);
  // The checks from here on come before RunAndSave, so a refused press neither starts Python nor
  // writes the script file.
  Op* op = open.graph.node(nodeName);
  if (!op) throw HostError("script '" + path + "': there is no node named '" + nodeName + "'");
  const Knob* button = op->knob(knobName.c_str());
  if (!button) throw HostError("script '" + path + "': node '" + nodeName + "' has no knob '" + knobName + "'");
  if (button->kind() != Qv::Image::ScriptButtonKnobKind) {
    throw HostError("script '" + path + "': knob '" + target + "' is not a script button");
  }
  if (!button->isEnabled()) throw HostError("script '" + path + "': the button '" + target + "' is disabled");
  // The text the node's plug-in built into the button; a script file never holds button text.
  return RunAndSave(button->script(), target, open, path, nodeName, hooks, options, "pressed " + target);
}

int CommandPython(const std::vector<std::string_view>& args, const CommandHooks& hooks, const HostOptions& options) {
  if (args.size() != 2) throw HostError("`tembra python` needs a FILE.py and a SCRIPT");
  const std::string file(args[0]), path(args[1]);
  std::ifstream in(file, std::ios::binary);
  // The Python file is read before the script is opened, so an unreadable one is reported without
  // loading node classes. An empty file gives empty source, which runs as a script that does
  // nothing, and the script is still saved.
  if (!in) throw HostError("cannot read Python file '" + file + "'");
  std::ostringstream source;
  source << in.rdbuf();
  OpenScript open;
  Open(open, path, hooks);
  return RunAndSave(source.str(), file, open, path, "", hooks, options, "ran " + file);
}

}  // namespace Tembra
