/*
 * Converts between a Script, the saved form, and a live Graph of nodes. BuildGraph sets the views,
 * format and frame range, creates each node with its knobs, then connects the inputs;
 * GraphToScript reads the same data back, so a command can load, change and save a script. Node
 * classes have to be registered before BuildGraph runs, as it looks up each one by name. Library
 * errors are rethrown as HostError with the script, and where known the node, in front.
 */
#include "Tembra/ScriptGraph.h"

#include "Tembra/HostError.h"
#include "Tembra/MessageText.h"

#include <Qv/Image/Graph.h>
#include <Qv/Image/Knob.h>
#include <Qv/Image/KnobError.h>
#include <Qv/Image/KnobJson.h>
#include <Qv/Image/KnobSet.h>
#include <Qv/Image/Message.h>
#include <Qv/Image/Op.h>

namespace Tembra {

using namespace Qv::Image;

void BuildGraph(const Script& script, Graph& graph, const std::string& sourceName) {
  const std::string prefix = "script '" + Printable(sourceName) + "': ";
  try {
    graph.setViews(script.views);
    graph.setFormat(Format(script.width, script.height, script.pixelAspect));
    graph.setFrameRange(script.firstFrame, script.lastFrame);
  } catch (const GraphError& failure) {
    throw HostError(prefix + failure.what());
  }
  for (const ScriptNode& node : script.nodes) {
    const std::string where = prefix + "node '" + node.name + "': ";
    // Checked ahead of addNode so that an unknown class gets a message pointing to the command
    // that lists the classes.
    if (!Op::Description::find(node.className)) {
      throw HostError(where + "unknown node class '" + node.className +
                      "' (`tembra plugins` lists the classes found)");
    }
    Op* op = nullptr;
    try {
      op = graph.addNode(node.className, node.name);
    } catch (const GraphError& failure) {
      throw HostError(where + failure.what());
    }
    if (node.position) graph.setPosition(node.name, {node.position->first, node.position->second});
    nlohmann::json knobs = nlohmann::json::object();
    // Building an object drops the script's knob order, and a name given twice keeps its last
    // value.
    for (const auto& [name, value] : node.knobs) knobs[name] = value;
    try {
      std::vector<std::string> customFailures;
      // Failures collected in customFailures become warnings and loading goes on; anything thrown
      // ends the load.
      KnobsFromJson(op->knobSet(), knobs, &customFailures);
      for (const std::string& failure : customFailures) {
        Qv::Image::showMessage(node.name, 'w', failure + " (the text is kept as it was and saved unchanged)");
      }
      // The panel shows the saved values: what it enables follows them, not the defaults it opened with.
      op->knobSet().openPanel();
    } catch (const std::exception& failure) {
      throw HostError(where + failure.what());
    }
  }
  // A second pass, because an input may name a node that comes later in the script.
  for (const ScriptNode& node : script.nodes) {
    for (size_t n = 0; n < node.inputs.size(); ++n) {
      // An unconnected slot is skipped but still counted: with inputs {none, "B"}, B goes to input
      // 1, not 0.
      if (!node.inputs[n]) continue;
      try {
        graph.setInput(node.name, static_cast<int>(n), *node.inputs[n]);
      } catch (const GraphError& failure) {
        throw HostError(prefix + failure.what());
      }
    }
  }
}

Script GraphToScript(const Graph& graph) {
  Script script;
  script.views = graph.views();
  script.width = graph.format().width();
  script.height = graph.format().height();
  script.pixelAspect = graph.format().pixel_aspect();
  script.firstFrame = graph.firstFrame();
  script.lastFrame = graph.lastFrame();
  for (const std::string& name : graph.nodeNames()) {
    const Op* op = graph.node(name);
    ScriptNode node;
    node.className = op->Class();
    node.name = name;
    for (int n = 0; n < op->maximum_inputs(); ++n) {
      std::string input = graph.inputName(name, n);
      // An empty name means nothing is connected. The gap is stored so later inputs keep their
      // numbers, and the loop below drops only trailing gaps: {"A", none, "B", none} becomes {"A",
      // none, "B"}.
      node.inputs.push_back(input.empty() ? std::nullopt : std::optional<std::string>(std::move(input)));
    }
    while (!node.inputs.empty() && !node.inputs.back()) node.inputs.pop_back();
    if (const std::optional<NodePosition> at = graph.position(name)) node.position = std::make_pair(at->x, at->y);
    // In the order the node declares its knobs, as `tembra knobs` lists them.
    const nlohmann::json values = KnobsToJson(op->knobSet());
    for (const Knob* knob : op->knobSet().knobs()) {
      // A knob with no entry in the JSON has nothing to save and is left out.
      auto value = values.find(knob->name());
      if (value != values.end()) node.knobs.emplace_back(knob->name(), *value);
    }
    script.nodes.push_back(std::move(node));
  }
  return script;
}

}  // namespace Tembra
