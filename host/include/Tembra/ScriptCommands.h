#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Qv::Image {
class Graph;
}

namespace Tembra {

// What the commands that act on a script and save it need of the program around them.
struct CommandHooks {
  // Registers the host's node classes and loads the plug-ins.
  std::function<void()> loadNodeClasses;
  // Marks the graph being run (null: none), so that an interrupt cancels it.
  std::function<void(Qv::Image::Graph*)> running;
};

// The options that come before a command (`tembra [OPTIONS] COMMAND ...`).
struct HostOptions {
  bool gui = false;                  // --gui: act as the host with its interface (channel caches on)
  std::string cacheDir;              // --cache-dir DIR
  std::optional<bool> answer;        // --yes / --no: the answer to every question of a node
  std::string renderFrames;          // --render-frames A-B: the frame range of the render dialog
};

// Takes the host options off the front of args; throws HostError for a bad one. Sets the GUI switch,
// the cache folder (a folder that cannot be used is a HostError naming it) and the message handler
// (boxes logged on standard error, questions answered from --yes or --no, else no).
HostOptions TakeHostOptions(std::vector<std::string_view>& args);

// `tembra execute SCRIPT NODE [--frames RANGES] [--set NODE.KNOB=VALUE]...`: runs the executable
// node over the frames (default the script's range) and writes the script back with what the node
// changed. A failure leaves the script as it was. Answers the exit status.
int CommandExecute(const std::vector<std::string_view>& args, const CommandHooks& hooks);

}  // namespace Tembra
