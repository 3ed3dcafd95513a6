#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Tembra {

// One node of a script: {"class": ..., "name": ..., "inputs": [name or null, ...], "knobs": {...},
// "position": [x, y]}.
struct ScriptNode {
  std::string className;
  std::string name;                                 // unique in the script, without '.'
  std::vector<std::optional<std::string>> inputs;   // by input number; nullopt: not connected
  std::vector<std::pair<std::string, nlohmann::json>> knobs;  // knob name and value, in script order
  std::optional<std::pair<int, int>> position;      // its place in the node graph, when it has one

  // The value given for a knob, or null when the script leaves it at its default.
  const nlohmann::json* knob(std::string_view knobName) const;
};

// A script as written in its JSON file: the views, the frame range, the format and the node graph.
// Knob values are kept as the JSON values of the file; the node's knobs interpret them.
struct Script {
  std::vector<std::string> views{"left", "right"};  // ordered; host view numbers count from 1
  int firstFrame = 1;
  int lastFrame = 1;
  int width = 1920;
  int height = 1080;
  double pixelAspect = 1.0;
  std::vector<ScriptNode> nodes;

  // The node of that name, or null.
  const ScriptNode* findNode(std::string_view name) const;
};

// Parses and checks the text of a script; `sourceName` names it in messages (usually its path).
// Checks the shape of every field, that node names are unique, non-empty and free of '.', that
// every input names a node of the script, and that the graph has no cycle. Throws HostError with a
// message that starts "script 'NAME': " and names the node and field at fault. Missing fields take
// their defaults: views ["left", "right"], first_frame 1, last_frame first_frame,
// format [1920, 1080, 1], inputs [], knobs {}, no position.
Script ParseScript(std::string_view text, const std::string& sourceName);

// Reads and parses a script file; an unreadable file, a folder or a file of more than 256 MiB is a
// HostError naming it.
Script LoadScript(const std::string& path);

// The JSON text of a script (two-space indent, nodes and knobs in their order). Parsing it gives the
// same script back, every knob value included, byte for byte in its strings.
std::string SerializeScript(const Script& script);

// Writes SerializeScript to a file, atomically (temporary file, then rename).
void SaveScript(const Script& script, const std::string& path);

// Indices into script.nodes in an order in which every node comes after its inputs (depth first,
// from the nodes in script order and their inputs in input order). Throws HostError naming the
// nodes of a cycle.
std::vector<size_t> InputsFirstOrder(const Script& script, const std::string& sourceName);

}  // namespace Tembra
