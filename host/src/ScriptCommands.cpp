/*
 * Handles the options that come before a command, and runs `tembra execute`. TakeHostOptions
 * strips the leading options from the argument list and applies them to the whole process: the GUI
 * flag, the disk cache and the message handler. CommandExecute parses its own arguments, builds a
 * graph from the script, applies the knob settings, renders the frames through the chosen node and
 * writes the graph back over the script. That save is reached only when the render succeeds. Wrong
 * usage throws HostError, while a failed or interrupted render returns a nonzero exit code.
 */
#include "Tembra/ScriptCommands.h"

#include "Tembra/ByteSize.h"
#include "Tembra/FrameRange.h"
#include "Tembra/HostError.h"
#include "Tembra/KnobSetting.h"
#include "Tembra/Script.h"
#include "Tembra/ScriptGraph.h"

#include <Qv/Image/Application.h>
#include <Qv/Image/Graph.h>
#include <Qv/Image/ImageCache.h>
#include <Qv/Image/Message.h>
#include <Qv/Image/Op.h>

#include <cstdlib>
#include <iostream>

namespace Tembra {

namespace {

constexpr int kExitFailed = 1;
// 128 + 2, the status shells report for a program ended by SIGINT, so a caller can tell an
// interrupt from a failure.
constexpr int kExitInterrupted = 130;

const char* MessageKind(char type) {
  switch (type) {
  case '!': return "error";
  case '?': return "question";
  case 'w': return "warning";
  default: return "message";
  }
}

}  // namespace

// Stops at the first word that is not a known host option, so `--yes --help` leaves just `--help`
// in args. All options are parsed before any process-wide setting is changed.
HostOptions TakeHostOptions(std::vector<std::string_view>& args) {
  HostOptions options;
  size_t i = 0;
  for (; i < args.size() && args[i].starts_with("--"); ++i) {
    const std::string_view arg = args[i];
    // Moves i onto the value, and the loop's ++i then steps past it, so i ends as the number of
    // words to erase.
    auto value = [&]() -> std::string {
      if (i + 1 >= args.size()) throw HostError(std::string(arg) + " needs a value");
      return std::string(args[++i]);
    };
    if (arg == "--gui") {
      options.gui = true;
    } else if (arg == "--cache-dir") {
      options.cacheDir = value();
      if (options.cacheDir.empty()) throw HostError("--cache-dir needs a folder");
    } else if (arg == "--cache-size") {
      options.cacheSize = ParseByteSize(value());
    } else if (arg == "--yes" || arg == "--no") {
      if (options.answer && *options.answer != (arg == "--yes")) throw HostError("--yes and --no contradict each other");
      options.answer = arg == "--yes";
    } else if (arg == "--render-frames") {
      options.renderFrames = value();
      // Parsed only to reject a bad range early; the text itself is what the options carry.
      ParseFrameRange(options.renderFrames);
    } else {
      break;  // a command's own option (--help)
    }
  }
  args.erase(args.begin(), args.begin() + static_cast<std::ptrdiff_t>(i));

  Qv::Image::Application::setGUIActive(options.gui);
  Qv::Image::Image_Cache& cache = Qv::Image::Image_Cache::mainCache();
  if (!options.cacheDir.empty() && !cache.setDirectory(options.cacheDir)) throw HostError(cache.problem());
  // --cache-size wins over the environment. An unset or empty variable leaves the limit alone, and
  // a malformed one is reported under the variable's name, since the user typed no such option.
  if (!options.cacheSize) {
    if (const char* size = std::getenv("TEMBRA_CACHE_SIZE"); size && *size) {
      try {
        options.cacheSize = ParseByteSize(size);
      } catch (const HostError& e) {
        throw HostError(std::string("TEMBRA_CACHE_SIZE: ") + e.what());
      }
    }
  }
  if (options.cacheSize) cache.setSizeLimit(*options.cacheSize);
  // Only a warning here, because no folder was asked for; a --cache-dir that cannot be used has
  // already thrown.
  if (options.gui && options.cacheDir.empty() && !cache.problem().empty()) {
    std::cerr << "tembra: warning: " << cache.problem() << "; the disk cache is off\n";
  }
  // Captured by value, so the handler does not depend on the local options after this function
  // returns.
  const std::optional<bool> answer = options.answer;
  Qv::Image::setMessageHandler([answer](const std::string& node, char type, const std::string& text) {
    std::cerr << (node.empty() ? std::string("tembra") : node) << ": " << MessageKind(type) << ": " << text;
    if (type == '?') {
      const bool yes = answer.value_or(false);
      std::cerr << " [answered " << (yes ? "yes" : "no") << (answer ? "" : " (--yes or --no answers it)") << "]";
    }
    std::cerr << "\n";
    // True only for a question under --yes. With neither option a question is answered no.
    return type == '?' && answer.value_or(false);
  });
  return options;
}

int CommandExecute(const std::vector<std::string_view>& args, const CommandHooks& hooks) {
  std::string scriptPath;
  std::string nodeName;
  std::optional<std::vector<int>> frames;
  std::vector<KnobSetting> sets;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    auto value = [&]() -> std::string_view {
      if (i + 1 >= args.size()) throw HostError(std::string(arg) + " needs a value");
      return args[++i];
    };
    if (arg == "--frames") {
      frames = ParseFrameRanges(value());
    } else if (arg == "--set") {
      // Held until the graph exists, then applied in command-line order.
      sets.push_back(ParseKnobSetting(value()));
    } else if (arg.starts_with("-")) {
      throw HostError("unknown option '" + std::string(arg) + "' of `tembra execute`");
    } else if (scriptPath.empty()) {
      scriptPath = arg;
    } else if (nodeName.empty()) {
      nodeName = arg;
    } else {
      throw HostError("`tembra execute` takes one SCRIPT and one NODE, not also '" + std::string(arg) + "'");
    }
  }
  // The node is filled only after the script, so this one test also covers a missing script.
  if (nodeName.empty()) throw HostError("`tembra execute` needs a SCRIPT and a NODE");

  Script script = LoadScript(scriptPath);
  hooks.loadNodeClasses();
  Qv::Image::Graph graph;
  BuildGraph(script, graph, scriptPath);
  for (const KnobSetting& setting : sets) ApplyKnobSetting(graph, setting, scriptPath);
  Qv::Image::Op* op = graph.node(nodeName);
  if (!op) throw HostError("script '" + scriptPath + "': there is no node named '" + nodeName + "'");
  if (!op->executable()) throw HostError("script '" + scriptPath + "': node '" + nodeName + "' is not executable");
  // Without --frames the script's own range is used, both ends included: 1 to 3 gives frames 1, 2
  // and 3.
  if (!frames) {
    frames.emplace();
    for (int f = script.firstFrame; f <= script.lastFrame; ++f) frames->push_back(f);
  }

  // The hook holds a pointer to a local graph, so it is given nullptr once the frames are done.
  hooks.running(&graph);
  const Qv::Image::RenderResult result = graph.executeFrames(nodeName, *frames);
  hooks.running(nullptr);
  // Tested before ok, so a cancelled render is reported as an interrupt and not as a failure.
  if (result.cancelled) {
    std::cerr << "tembra: execution interrupted; script '" << scriptPath << "' left as it was\n";
    return kExitInterrupted;
  }
  if (!result.ok) {
    std::cerr << result.node << ": " << result.error << "\n";
    std::cerr << "tembra: script '" << scriptPath << "' left as it was\n";
    return kExitFailed;
  }
  SaveScript(GraphToScript(graph), scriptPath);
  std::cout << "tembra: executed " << nodeName << " over " << frames->size() << " frame"
            << (frames->size() == 1 ? "" : "s") << "; saved " << scriptPath << "\n";
  return 0;
}

}  // namespace Tembra
