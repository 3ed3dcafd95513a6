// The host's Python: the embedded module `tembra` (and the stand-in `tembrascripts.renderdialog`),
// `tembra press` and `tembra python`.

#include "Tembra/FrameRange.h"
#include "Tembra/HostError.h"
#include "Tembra/ScriptCommands.h"
#include "Tembra/Script.h"
#include "Tembra/ScriptGraph.h"

#include <Qv/Image/Graph.h>
#include <Qv/Image/Knob.h>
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
  Graph* graph = nullptr;
  std::string thisNode;       // "" for none
  std::string renderFrames;   // the render dialog's frame range text
};
PythonSession gSession;

Graph& CurrentGraph() {
  if (!gSession.graph) throw std::runtime_error("no script is open");
  return *gSession.graph;
}

Op& NodeOp(const std::string& name) {
  Op* op = CurrentGraph().node(name);
  if (!op) throw py::value_error("there is no node named '" + name + "'");
  return *op;
}

// A knob of a node, found again at each use.
struct PyKnob {
  std::string node;
  std::string name;

  Knob& knob() const {
    Knob* k = NodeOp(node).knob(name.c_str());
    if (!k) throw py::value_error("node '" + node + "' has no knob '" + name + "'");
    return *k;
  }
  py::object value(int channel, int view) const {
    Knob& k = knob();
    if (k.valueType() == Qv::Image::KnobValueType::Text || k.valueType() == Qv::Image::KnobValueType::Label)
      return py::str(k.text(view));
    if (k.elementCount() == 0) return py::str(k.text(view));
    return py::float_(k.value(channel, view));
  }
  void setValue(py::object value, int channel, py::object time, int view) const {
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
      if (!k.isAnimated(channel, view)) k.setAnimated(channel, view);
      k.setValueAt(value, time, channel, view);
    } catch (const Qv::Image::KnobError& e) {
      throw py::value_error(e.what());
    }
  }
  // The keys of one channel in a view, as (frame, value) pairs.
  std::vector<std::pair<double, double>> animation(int channel, int view) const {
    const Knob& k = knob();
    const Qv::Image::KnobValue& whole = k.wholeValue();
    auto it = whole.views.find(view);
    const Qv::Image::KnobViewValue& v = it != whole.views.end() ? it->second : whole.shared;
    std::vector<std::pair<double, double>> keys;
    if (channel < 0 || channel >= int(v.elements.size())) throw py::index_error("no channel " + std::to_string(channel));
    for (const Qv::Image::KnobKey& key : v.elements[std::size_t(channel)].curve.keys()) keys.emplace_back(key.time, key.value);
    return keys;
  }
  void copyAnimation(int channel, const std::vector<std::pair<double, double>>& keys, int view) const {
    Knob& k = knob();
    try {
      k.setAnimated(channel, view);
      k.removeAllKeys(channel, view);
      for (const auto& [time, value] : keys) k.setValueAt(value, time, channel, view);
    } catch (const Qv::Image::KnobError& e) {
      throw py::value_error(e.what());
    }
  }
};

// A node of the script, found again at each use.
struct PyNode {
  std::string name;

  Op& op() const { return NodeOp(name); }
  PyKnob knob(const std::string& knobName) const {
    if (!op().knob(knobName.c_str())) throw py::key_error("node '" + name + "' has no knob '" + knobName + "'");
    return PyKnob{name, knobName};
  }
  std::vector<std::string> knobNames() const {
    std::vector<std::string> names;
    for (const Knob* k : op().knobSet().knobs())
      if (!k->name().empty()) names.push_back(k->name());
    return names;
  }
  py::object input(int n) const {
    const std::string from = CurrentGraph().inputName(name, n);
    return from.empty() ? py::object(py::none()) : py::cast(PyNode{from});
  }
  void setInput(int n, py::object from) const {
    try {
      CurrentGraph().setInput(name, n, from.is_none() ? std::string() : from.cast<PyNode>().name);
    } catch (const Qv::Image::GraphError& e) {
      throw py::value_error(e.what());
    }
  }
  // The size of the node's output format.
  int width() const { return op().scriptFormat().width(); }
  int height() const { return op().scriptFormat().height(); }
};

PyNode CreateNode(const std::string& className, const std::string& settings, bool) {
  Graph& graph = CurrentGraph();
  // settings: "name VALUE knob VALUE ..." pairs, as the host's node-creation text takes them.
  std::istringstream words(settings);
  std::vector<std::pair<std::string, std::string>> pairs;
  for (std::string k, v; words >> k >> v;) pairs.emplace_back(k, v);
  std::string name;
  for (const auto& [k, v] : pairs)
    if (k == "name") name = v;
  if (name.empty())
    for (int n = 1; name.empty() || graph.node(name); ++n) name = className + std::to_string(n);
  try {
    Op* op = graph.addNode(className, name);
    for (const auto& [k, v] : pairs) {
      if (k == "name") continue;
      Knob* knob = op->knob(k.c_str());
      if (!knob) throw py::value_error("node class '" + className + "' has no knob '" + k + "'");
      knob->fromText(v);
    }
  } catch (const Qv::Image::GraphError& e) {
    throw py::value_error(e.what());
  } catch (const Qv::Image::KnobError& e) {
    throw py::value_error(e.what());
  }
  return PyNode{name};
}

void Execute(const PyNode& node, const std::vector<int>& frames) {
  const Qv::Image::RenderResult result = CurrentGraph().executeFrames(node.name, frames);
  if (!result.ok) throw std::runtime_error(result.node + ": " + result.error);
}

std::vector<int> FramesOf(const std::vector<std::string>& ranges) {
  std::vector<int> frames;
  for (const std::string& text : ranges) {
    const std::vector<int> part = ParseFrameRanges(text);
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

PYBIND11_EMBEDDED_MODULE(tembra, m) {
  m.doc() = "The host's scripting module: the nodes and knobs of the open script.";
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
      .def("enabled", [](const PyKnob& k) { return k.knob().isEnabled(); })
      .def("setEnabled", [](const PyKnob& k, bool on) { k.knob().enable(on); });
  py::class_<PyNode>(m, "Node")
      .def("name", [](const PyNode& n) { return n.name; })
      .def("Class", [](const PyNode& n) { return std::string(n.op().Class()); })
      .def("knob", &PyNode::knob)
      .def("__getitem__", &PyNode::knob)
      .def("knobs", &PyNode::knobNames)
      .def("input", &PyNode::input)
      .def("setInput", &PyNode::setInput)
      .def("firstFrame", [](const PyNode& n) { return n.op().scriptFirstFrame(); })
      .def("lastFrame", [](const PyNode& n) { return n.op().scriptLastFrame(); })
      .def("width", &PyNode::width)
      .def("height", &PyNode::height)
      .def("__eq__", [](const PyNode& a, const PyNode& b) { return a.name == b.name; })
      .def("__repr__", [](const PyNode& n) { return "<tembra.Node " + n.name + ">"; });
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
        if (py::isinstance<py::str>(ranges)) return FrameRanges{FramesOf({ranges.cast<std::string>()})};
        return FrameRanges{FramesOf(ranges.cast<std::vector<std::string>>())};
      }))
      .def("toFrameList", [](const FrameRanges& r) { return r.frames; });

  m.def("thisNode", []() { return gSession.thisNode.empty() ? py::object(py::none()) : py::cast(PyNode{gSession.thisNode}); });
  m.def("root", []() { return Root{}; });
  m.def("toNode", [](const std::string& name) {
    return CurrentGraph().node(name) ? py::cast(PyNode{name}) : py::object(py::none());
  });
  m.def("allNodes", []() {
    std::vector<PyNode> nodes;
    for (const std::string& name : CurrentGraph().nodeNames()) nodes.push_back(PyNode{name});
    return nodes;
  });
  m.def("createNode", &CreateNode, py::arg("nodeClass"), py::arg("knobs") = "", py::arg("inpanel") = true);
  m.def("views", []() { return CurrentGraph().views(); });
  m.def("execute", [](const PyNode& node, int first, int last) {
    std::vector<int> frames;
    for (long long f = first; f <= last; ++f) frames.push_back(int(f));
    Execute(node, frames);
  });
  m.def("execute", [](const PyNode& node, const FrameRanges& ranges) { Execute(node, ranges.frames); });
  m.def("execute", [](const PyNode& node, const std::vector<std::string>& ranges) { Execute(node, FramesOf(ranges)); });
  m.def("ask", [](const std::string& text) { return Qv::Image::ask(text); });
  m.def("message", [](const std::string& text) { Qv::Image::showMessage({}, 'i', text); });
  m.def("_renderFrames", []() { return gSession.renderFrames; });
  py::module_ nodes = m.def_submodule("nodes", "Node classes as functions: tembra.nodes.Camera() makes a Camera.");
  nodes.def("__getattr__", [](const std::string& className) -> py::object {
    if (className.starts_with("__")) throw py::attribute_error(className);
    return py::cpp_function([className](py::args, py::kwargs) { return CreateNode(className, "", true); });
  });
}

namespace {

// Runs Python source with the module set up for the graph; answers false (the traceback shown on
// standard error) when it raises.
bool RunPython(const std::string& source, const std::string& fileName, Graph& graph, const std::string& thisNode,
               const HostOptions& options) {
  static py::scoped_interpreter interpreter;
  gSession = PythonSession{&graph, thisNode, options.renderFrames};
  try {
    py::module_ scripts = py::module_::import("types").attr("ModuleType")("tembrascripts");
    py::module_ dialog = py::module_::import("types").attr("ModuleType")("tembrascripts.renderdialog");
    py::exec(kRenderDialogSource, dialog.attr("__dict__"));
    scripts.attr("renderdialog") = dialog;
    py::module_::import("sys").attr("modules")["tembrascripts"] = scripts;
    py::module_::import("sys").attr("modules")["tembrascripts.renderdialog"] = dialog;
    py::dict globals;
    globals["__builtins__"] = py::module_::import("builtins");
    globals["__name__"] = "__main__";
    py::object code = py::module_::import("builtins").attr("compile")(source, fileName, "exec");
    py::module_::import("builtins").attr("exec")(code, globals);
  } catch (py::error_already_set& e) {
    e.restore();
    PyErr_Print();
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
  open.script = LoadScript(path);
  hooks.loadNodeClasses();
  BuildGraph(open.script, open.graph, path);
  Qv::Image::setUIContext(open.graph.context(open.script.firstFrame, 1));
}

// Runs the Python source on the open script and saves it; a failure leaves the script file as it was.
int RunAndSave(const std::string& source, const std::string& sourceName, OpenScript& open, const std::string& path,
               const std::string& thisNode, const CommandHooks& hooks, const HostOptions& options,
               const std::string& done) {
  hooks.running(&open.graph);
  const bool ok = RunPython(source, sourceName, open.graph, thisNode, options);
  hooks.running(nullptr);
  if (!ok) {
    std::cerr << "tembra: '" << sourceName << "' failed; script '" << path << "' left as it was\n";
    return 1;
  }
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
  if (dot == std::string::npos || dot == 0 || dot + 1 == target.size()) {
    throw HostError("`tembra press` needs NODE.KNOB, not '" + target + "'");
  }
  const std::string nodeName = target.substr(0, dot), knobName = target.substr(dot + 1);
  OpenScript open;
  Open(open, path, hooks);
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
  if (!in) throw HostError("cannot read Python file '" + file + "'");
  std::ostringstream source;
  source << in.rdbuf();
  OpenScript open;
  Open(open, path, hooks);
  return RunAndSave(source.str(), file, open, path, "", hooks, options, "ran " + file);
}

}  // namespace Tembra
