/*
 * Turns the JSON text of a script into a Script and back, refusing malformed input with a
 * HostError that names the source. LoadScript reads the file and hands its text to ParseScript,
 * which parses the JSON under a depth limit, checks the fields through one ScriptChecker and
 * builds the nodes. Links between nodes are checked after the nodes are built: first that each
 * named input exists, then, through InputsFirstOrder, that there is no cycle. SerializeScript
 * writes the same fields in a fixed order, and SaveScript puts the result in a temporary file
 * before committing it.
 */
#include "Tembra/Script.h"

#include "Tembra/FrameRange.h"

#include "Tembra/AtomicFile.h"
#include "Tembra/HostError.h"
#include "Tembra/MessageText.h"

#include <climits>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>

namespace Tembra {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Largest width or height a format may have, itself allowed: 65536 passes and 65537 is refused.
constexpr int kMaxFormatSide = 1 << 16;
// Largest script file read (a script of many nodes with stored analyses is a few megabytes).
constexpr size_t kMaxScriptBytes = size_t{256} << 20;
// Deepest nesting of lists and objects a script may have; the deepest form of a knob value needs
// about ten levels. A limit keeps absurd input from exhausting the stack.
constexpr int kMaxDepth = 64;

// Typed access to JSON values for one script. A check that fails throws through fail, so callers
// can use what a method returns without testing it.
class ScriptChecker {
public:
  explicit ScriptChecker(const std::string& sourceName) : prefix_("script '" + Printable(sourceName) + "': ") {}

  [[noreturn]] void fail(const std::string& message) const { throw HostError(prefix_ + message); }

  // Accepts JSON integers that fit an int. A number written as 1.0 is a float to the JSON library
  // and is refused.
  int integer(const json& value, const std::string& what) const {
    if (!value.is_number_integer()) fail(what + " must be an integer, not " + Shown(value));
    // The range is tested in the type the library stores, before narrowing. Reading a huge
    // unsigned value as signed could turn it negative and hide the overflow; 3000000000 fails here
    // against 2147483647.
    if (value.is_number_unsigned() ? value.get<unsigned long long>() > INT_MAX
                                   : (value.get<long long>() > INT_MAX || value.get<long long>() < INT_MIN)) {
      fail(what + " is out of range: " + Shown(value));
    }
    return value.get<int>();
  }

  // An empty string passes here; callers that need content test for it themselves, as name does.
  std::string text(const json& value, const std::string& what) const {
    if (!value.is_string()) fail(what + " must be a string, not " + Shown(value));
    return value.get<std::string>();
  }

  // A node or view name: a non-empty string without control characters.
  std::string name(const json& value, const std::string& what) const {
    std::string result = text(value, what);
    if (result.empty()) fail(what + " is empty");
    // Unsigned, because the bytes of non-ASCII UTF-8 letters could be negative as plain char and
    // would then count as below 0x20.
    for (unsigned char c : result) {
      if (c < 0x20 || c == 0x7F) fail(what + " " + Shown(value) + " holds a control character");
    }
    return result;
  }

  // Refuses an object at its first field outside the known list, so a misspelt field gives an
  // error instead of being silently ignored.
  void onlyKeys(const json& object, std::initializer_list<const char*> known, const std::string& what) const {
    for (auto it = object.begin(); it != object.end(); ++it) {
      bool isKnown = false;
      for (const char* key : known) isKnown = isKnown || it.key() == key;
      if (!isKnown) {
        std::string list;
        for (const char* key : known) list += std::string(list.empty() ? "" : ", ") + key;
        fail(what + " has the unknown field '" + it.key() + "' (known: " + list + ")");
      }
    }
  }

private:
  std::string prefix_;
};

std::vector<std::string> ParseViews(const json& value, const ScriptChecker& check) {
  if (!value.is_array() || value.empty()) {
    check.fail("\"views\" must be a non-empty list of view names, not " + Shown(value));
  }
  std::vector<std::string> views;
  for (const json& view : value) {
    std::string name = check.name(view, "a view name");
    if (name.find(',') != std::string::npos) check.fail("the view name '" + name + "' holds a ','");
    // The views keep the order of the list, and a repeated name is an error rather than being
    // merged.
    for (const std::string& seen : views) {
      if (seen == name) check.fail("the view '" + name + "' is listed twice");
    }
    views.push_back(std::move(name));
  }
  return views;
}

// The pixel aspect may be left out: [1920, 1080] gives an aspect of 1.0.
void ParseFormat(const json& value, Script& script, const ScriptChecker& check) {
  if (!value.is_array() || value.size() < 2 || value.size() > 3) {
    check.fail("\"format\" must be [width, height, pixel_aspect], not " + Shown(value));
  }
  script.width = check.integer(value[0], "the format width");
  script.height = check.integer(value[1], "the format height");
  if (script.width <= 0 || script.height <= 0 || script.width > kMaxFormatSide ||
      script.height > kMaxFormatSide) {
    check.fail("the format " + Shown(value) + " must have a width and height from 1 to " +
               std::to_string(kMaxFormatSide));
  }
  script.pixelAspect = 1.0;
  if (value.size() == 3) {
    // The type test comes first, since get<double> throws the library's own exception on a value
    // that is not a number.
    if (!value[2].is_number() || !std::isfinite(value[2].get<double>()) || value[2].get<double>() <= 0.0) {
      check.fail("the pixel aspect of the format must be a positive number, not " + Shown(value[2]));
    }
    script.pixelAspect = value[2].get<double>();
  }
}

// Builds one node from its JSON object. The name is read first, so that later messages can give it
// instead of the node's index, which counts from 0.
ScriptNode ParseNode(const json& value, size_t index, const ScriptChecker& check) {
  std::string where = "node " + std::to_string(index);
  if (!value.is_object()) check.fail(where + " must be an object, not " + Shown(value));
  ScriptNode node;
  if (!value.contains("name")) check.fail(where + " has no \"name\"");
  node.name = check.name(value["name"], where + " \"name\"");
  if (node.name.find('.') != std::string::npos) {
    check.fail("node name '" + node.name + "' must not contain '.'");
  }
  where = "node '" + node.name + "'";
  check.onlyKeys(value, {"class", "name", "inputs", "knobs", "position"}, where);
  // Without this field node.position stays unset, and SerializeScript then leaves it out again.
  if (value.contains("position")) {
    const json& position = value["position"];
    if (!position.is_array() || position.size() != 2) {
      check.fail(where + " \"position\" must be [x, y], not " + Shown(position));
    }
    node.position = std::make_pair(check.integer(position[0], where + " position x"),
                                   check.integer(position[1], where + " position y"));
  }
  if (!value.contains("class")) check.fail(where + " has no \"class\"");
  node.className = check.text(value["class"], where + " \"class\"");
  if (node.className.empty()) check.fail(where + " has an empty class");
  if (value.contains("inputs")) {
    const json& inputs = value["inputs"];
    if (!inputs.is_array()) check.fail(where + " \"inputs\" must be a list of node names or null");
    // A null keeps its place in the list, because inputs are told apart by position: ["A", null,
    // "B"] gives three entries, with B as input 2.
    for (size_t i = 0; i < inputs.size(); ++i) {
      if (inputs[i].is_null()) {
        node.inputs.emplace_back(std::nullopt);
      } else if (inputs[i].is_string()) {
        // The name is not looked up yet, since it may belong to a node further down the list;
        // ParseScript checks it once the nodes are built.
        node.inputs.emplace_back(inputs[i].get<std::string>());
      } else {
        check.fail(where + " input " + std::to_string(i) + " must be a node name or null, not " +
                   Shown(inputs[i]));
      }
    }
  }
  if (value.contains("knobs")) {
    const json& knobs = value["knobs"];
    if (!knobs.is_object()) check.fail(where + " \"knobs\" must be an object of knob names and values");
    // Knob values are taken over as JSON without a check of their type. They arrive in
    // alphabetical order here, until RestoreKnobOrder puts them right.
    for (auto it = knobs.begin(); it != knobs.end(); ++it) node.knobs.emplace_back(it.key(), it.value());
  }
  return node;
}

// Restores the knob order of the text, which a plain JSON object does not keep.
void RestoreKnobOrder(const nlohmann::ordered_json& ordered, Script& script) {
  // Index n means the same node in both lists, because ParseScript adds one node per list entry,
  // in order.
  const auto& nodes = ordered["nodes"];
  for (size_t n = 0; n < script.nodes.size(); ++n) {
    if (!nodes[n].contains("knobs")) continue;
    std::vector<std::pair<std::string, json>> knobs;
    for (auto it = nodes[n]["knobs"].begin(); it != nodes[n]["knobs"].end(); ++it) {
      // The ordered text gives just the sequence; the value comes from the parsed node. The lookup
      // finds each key because both forms stem from the same text. Knobs written as "size",
      // "filter" were held as "filter", "size" and become "size", "filter" again.
      knobs.emplace_back(it.key(), std::move(*script.nodes[n].knob(it.key())));
    }
    script.nodes[n].knobs = std::move(knobs);
  }
}

// Drops the library's leading tag, such as "[json.exception.parse_error.101] ", by cutting after
// the first "] ". Text without one is kept whole.
std::string ParseErrorText(const json::exception& error) {
  std::string text = error.what();
  size_t end = text.find("] ");
  return Printable(end == std::string::npos ? text : text.substr(end + 2));
}

}  // namespace

// Searches from the front and gives null when the node has no such knob. The pointer leads into
// knobs, so it holds only until that list changes.
const json* ScriptNode::knob(std::string_view knobName) const {
  for (const auto& [name, value] : knobs) {
    if (name == knobName) return &value;
  }
  return nullptr;
}

// Gives null for an unknown name. The pointer leads into nodes, so adding or removing nodes can
// invalidate it.
const ScriptNode* Script::findNode(std::string_view name) const {
  for (const ScriptNode& node : nodes) {
    if (node.name == name) return &node;
  }
  return nullptr;
}

Script ParseScript(std::string_view text, const std::string& sourceName) {
  ScriptChecker check(sourceName);
  nlohmann::ordered_json ordered;
  const auto limitDepth = [&check](int depth, nlohmann::ordered_json::parse_event_t event, nlohmann::ordered_json&) {
    const bool opens = event == nlohmann::ordered_json::parse_event_t::object_start ||
                       event == nlohmann::ordered_json::parse_event_t::array_start;
    // The outermost value opens at depth 0, so 64 levels use depths 0 to 63 and the 65th fails.
    // Testing during the parse stops deep input before the recursive dump below handles it.
    if (opens && depth >= kMaxDepth) {
      check.fail("lists and objects are nested more than " + std::to_string(kMaxDepth) + " levels deep");
    }
    return true;
  };
  try {
    ordered = nlohmann::ordered_json::parse(text, limitDepth);
  } catch (const json::exception& error) {
    check.fail("not valid JSON: " + ParseErrorText(error));
  }
  // The second parse gives the plain JSON type that the checks and knob values use, while ordered
  // is kept for the knob order.
  const json root = json::parse(ordered.dump());
  if (!root.is_object()) check.fail("a script must be a JSON object, not " + Shown(root));
  check.onlyKeys(root, {"views", "first_frame", "last_frame", "format", "nodes"}, "the script");

  Script script;
  // An absent field leaves the default of Script in place.
  if (root.contains("views")) script.views = ParseViews(root["views"], check);
  if (root.contains("first_frame")) script.firstFrame = check.integer(root["first_frame"], "\"first_frame\"");
  // A script that gives just first_frame 5 covers the single frame 5.
  script.lastFrame = root.contains("last_frame") ? check.integer(root["last_frame"], "\"last_frame\"")
                                                 : script.firstFrame;
  if (script.lastFrame < script.firstFrame) {
    check.fail("\"last_frame\" " + std::to_string(script.lastFrame) + " comes before \"first_frame\" " +
               std::to_string(script.firstFrame));
  }
  // Checking both ends is enough, as the frames between them lie within the same limits.
  for (int frame : {script.firstFrame, script.lastFrame}) {
    if (frame < -kFrameLimit || frame > kFrameLimit) {
      check.fail("the frame " + std::to_string(frame) + " lies beyond " + std::to_string(kFrameLimit) +
                 " in either direction, which file names cannot hold");
    }
  }
  if (root.contains("format")) ParseFormat(root["format"], script, check);
  if (root.contains("nodes")) {
    const json& nodes = root["nodes"];
    if (!nodes.is_array()) check.fail("\"nodes\" must be a list of nodes");
    std::set<std::string> names;
    for (size_t i = 0; i < nodes.size(); ++i) {
      ScriptNode node = ParseNode(nodes[i], i, check);
      // Names must be unique because inputs refer to nodes by name, and findNode would stop at the
      // first match.
      if (!names.insert(node.name).second) check.fail("two nodes are named '" + node.name + "'");
      script.nodes.push_back(std::move(node));
    }
    RestoreKnobOrder(ordered, script);
  }
  // This waits until the node list is complete, so a node may take its input from one listed after
  // it.
  for (const ScriptNode& node : script.nodes) {
    for (size_t i = 0; i < node.inputs.size(); ++i) {
      if (node.inputs[i] && !script.findNode(*node.inputs[i])) {
        check.fail("node '" + node.name + "' input " + std::to_string(i) + " names '" + *node.inputs[i] +
                   "', which is not a node of the script");
      }
    }
  }
  // Called for its cycle check; the order itself is dropped, and the nodes stay as the text lists
  // them.
  InputsFirstOrder(script, sourceName);
  return script;
}

Script LoadScript(const std::string& path) {
  std::error_code status;
  // On some systems a folder opens as a stream and fails only when read, so it is told apart
  // first. If the query itself fails, the open below reports the problem.
  if (fs::is_directory(path, status)) throw HostError("cannot read script '" + Printable(path) + "': it is a folder");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw HostError("cannot read script '" + Printable(path) + "': no such file or no permission to read it");
  std::string text;
  char chunk[1 << 16];
  // The last, partly filled chunk makes read fail but still has a count. A file of 70000 bytes
  // comes as 65536 and then 4464, and the next read gives 0 and ends the loop.
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
    text.append(chunk, static_cast<size_t>(in.gcount()));
    // Tested after each chunk, so an oversized file is given up early instead of being read whole.
    if (text.size() > kMaxScriptBytes) {
      throw HostError("cannot read script '" + Printable(path) + "': it is larger than " +
                      std::to_string(kMaxScriptBytes >> 20) + " MiB");
    }
  }
  // Reaching the end sets the fail and eof bits as a matter of course; the bad bit marks a real
  // read error.
  if (in.bad()) throw HostError("cannot read script '" + Printable(path) + "'");
  return ParseScript(text, path);
}

// Writes the fields that ParseScript knows, defaults included, so the text does not depend on them
// when it is read back.
std::string SerializeScript(const Script& script) {
  nlohmann::ordered_json root;
  root["views"] = script.views;
  root["first_frame"] = script.firstFrame;
  root["last_frame"] = script.lastFrame;
  root["format"] = {script.width, script.height, script.pixelAspect};
  // Made an array explicitly, so a script without nodes gives [] and not null, which ParseScript
  // would refuse.
  root["nodes"] = nlohmann::ordered_json::array();
  for (const ScriptNode& node : script.nodes) {
    nlohmann::ordered_json entry;
    entry["class"] = node.className;
    entry["name"] = node.name;
    entry["inputs"] = nlohmann::ordered_json::array();
    for (const auto& input : node.inputs) {
      // An unconnected input is written as null, so the inputs after it keep their positions.
      entry["inputs"].push_back(input ? nlohmann::ordered_json(*input) : nlohmann::ordered_json());
    }
    entry["knobs"] = nlohmann::ordered_json::object();
    for (const auto& [name, value] : node.knobs) {
      // Going through text turns the plain JSON value into the ordered type.
      entry["knobs"][name] = nlohmann::ordered_json::parse(value.dump());
    }
    if (node.position) entry["position"] = {node.position->first, node.position->second};
    root["nodes"].push_back(std::move(entry));
  }
  return root.dump(2) + "\n";
}

void SaveScript(const Script& script, const std::string& path) {
  // Made before the file is opened, so a failure to serialize leaves no output begun.
  const std::string text = SerializeScript(script);
  AtomicFile file(path);
  std::ofstream out(file.temporaryPath(), std::ios::binary);
  out << text;
  // Closing flushes the last buffered bytes, so the test has to follow it to notice a full disk.
  // commit is reached only when that test passes.
  out.close();
  if (!out) throw HostError("cannot write script '" + Printable(path) + "'");
  file.commit();
}

// Gives node indices such that each node comes after its inputs: if node 0 takes node 1, the
// result is 1, 0. Throws on a cycle or an unknown input name.
std::vector<size_t> InputsFirstOrder(const Script& script, const std::string& sourceName) {
  const size_t count = script.nodes.size();
  // None is not reached yet, Visiting is on the stack with inputs still open, and Done is already
  // in the order.
  enum class Mark { None, Visiting, Done };
  std::vector<Mark> marks(count, Mark::None);
  std::vector<size_t> order;
  order.reserve(count);
  auto indexOf = [&](const std::string& name) {
    for (size_t i = 0; i < count; ++i) {
      if (script.nodes[i].name == name) return i;
    }
    throw HostError("script '" + Printable(sourceName) + "': no node is named '" + name + "'");
  };
  // Depth-first walk with an explicit stack, so a long chain cannot overflow the call stack.
  for (size_t root = 0; root < count; ++root) {
    if (marks[root] != Mark::None) continue;
    std::vector<std::pair<size_t, size_t>> stack{{root, 0}};  // node, next input to visit
    marks[root] = Mark::Visiting;
    while (!stack.empty()) {
      // These refer into the top of the stack, so they must not be used after the pop_back or
      // emplace_back below.
      auto& [node, next] = stack.back();
      const auto& inputs = script.nodes[node].inputs;
      if (next == inputs.size()) {
        marks[node] = Mark::Done;
        order.push_back(node);
        stack.pop_back();
        continue;
      }
      // The counter moves on before the walk descends, so when this node is on top again it
      // continues with the following input.
      const auto& input = inputs[next++];
      if (!input) continue;
      size_t target = indexOf(*input);
      // An input shared by several nodes is placed once; meeting it again is no cycle.
      if (marks[target] == Mark::Done) continue;
      if (marks[target] == Mark::Visiting) {
        std::string cycle = "'" + script.nodes[target].name + "'";
        bool inCycle = false;
        // The stack is the path from the root, and entries below the target merely lead to the
        // cycle. With A, B, C on it and C taking B, the text reads 'B' -> 'C' -> 'B'.
        for (const auto& entry : stack) {
          inCycle = inCycle || entry.first == target;
          if (inCycle && entry.first != target) cycle += " -> '" + script.nodes[entry.first].name + "'";
        }
        cycle += " -> '" + script.nodes[target].name + "'";
        throw HostError("script '" + Printable(sourceName) + "': the nodes " + cycle +
                        " form a cycle (each takes the next as an input)");
      }
      // Marked as it is pushed, so a node that takes itself, directly or through others, is
      // recognised when it is met again.
      marks[target] = Mark::Visiting;
      stack.emplace_back(target, 0);
    }
  }
  return order;
}

}  // namespace Tembra
