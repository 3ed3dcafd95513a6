#pragma once

#include <cstdint>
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
  std::optional<std::uint64_t> cacheSize;  // --cache-size SIZE, else $TEMBRA_CACHE_SIZE: the cache's bound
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

// `tembra view SCRIPT NODE --events FILE [--draw OUT.png] [--frame F] [--view V] [--gain G]
// [--gamma G]`: shows the node's output at the frame and view in an off-screen viewer (OpenGL through
// Mesa), replays the events of FILE on the node's overlay, writes what the viewer shows at the end
// (image and overlay) to OUT.png, and writes the script back with what the events changed. Event
// lines (blank lines and lines starting with '#' are skipped):
//   move X Y | down X Y [BUTTON] [MODS] | drag X Y [BUTTON] [MODS] | up X Y [BUTTON] [MODS]
//   key KEY [MODS] | keyup KEY [MODS] | menu ID | draw
// BUTTON: left, middle, right or 1-3 (default left); MODS: shift, ctrl, alt joined by '+'; KEY: one
// printable character, a name (backspace, control, alt, shift, escape, return, delete) or a number
// (0x01000003). `menu ID` answers the next menu the node shows; `draw` draws the viewer again.
// Each event is logged on standard output with whether the node used it.
int CommandView(const std::vector<std::string_view>& args, const CommandHooks& hooks);

// `tembra press SCRIPT NODE.KNOB`: presses a script button of a node: runs the Python text that the
// node's plug-in built into the button (never text read from a script) in the host's interpreter,
// with the module `tembra` (tembra.thisNode() is the node), then writes the script back. A Python
// error shows its traceback and leaves the script as it was.
int CommandPress(const std::vector<std::string_view>& args, const CommandHooks& hooks, const HostOptions& options);

// `tembra python FILE.py SCRIPT`: runs a user's Python file against the script (module `tembra`;
// tembra.thisNode() is None), then writes the script back; a Python error leaves it as it was.
int CommandPython(const std::vector<std::string_view>& args, const CommandHooks& hooks, const HostOptions& options);

}  // namespace Tembra
