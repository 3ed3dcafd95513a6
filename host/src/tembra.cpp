// tembra: the command-line host. Loads the node plug-ins, builds node graphs from JSON scripts and
// renders their Write nodes to image files. `tembra --help` tells how.

#include "Tembra/AtomicFile.h"
#include "Tembra/FrameRange.h"
#include "Tembra/HostError.h"
#include "Tembra/HostNodes.h"
#include "Tembra/KnobSetting.h"
#include "Tembra/RenderScript.h"
#include "Tembra/Script.h"
#include "Tembra/ScriptCommands.h"
#include "Tembra/ScriptGraph.h"

#include <Qv/Image/Graph.h>
#include <Qv/Image/Knob.h>
#include <Qv/Image/KnobJson.h>
#include <Qv/Image/KnobListing.h>
#include <Qv/Image/KnobSet.h>
#include <Qv/Image/Op.h>
#include <Qv/Image/PluginLoader.h>
#include <Qv/Image/RenderProfile.h>
#include <Qv/Image/Thread.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <algorithm>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <new>
#include <optional>
#include <pthread.h>
#include <string>
#include <string_view>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Tembra::HostError;

constexpr int kExitRenderFailed = 1;
constexpr int kExitBadInput = 2;
// 130 follows the shell convention of 128 plus the signal number, here 2 for SIGINT. SIGTERM ends
// with the same status, since WatchInterrupts() treats both signals alike.
constexpr int kExitInterrupted = 130;

constexpr const char* kHelp = R"(usage: tembra [HOST OPTIONS] COMMAND [ARGUMENTS]

Host options (before the command):
  --gui                  act as the host with its interface: nodes keep channel caches on disk
  --cache-dir DIR        the disk cache folder (default $TEMBRA_CACHE_DIR, else $XDG_CACHE_HOME/tembra,
                         else ~/.cache/tembra)
  --cache-size SIZE      the disk cache's bound (default $TEMBRA_CACHE_SIZE, else 4G): bytes, or with
                         K, M, G or T; the least recently used files go first
  --yes, --no            the answer to every question a node asks (default no); every message box
                         is written to standard error
  --render-frames A-B    the frame range the render dialog of a script button offers

Commands:
  tembra plugins
      Lists the node classes found: the host's own (Read, Write) and those of the plug-ins in the
      build's plug-in folder (<build>/plugins) and in the folders of TEMBRA_PLUGIN_PATH
      (colon-separated). Plug-ins that fail to load are reported on standard error.
  tembra knobs CLASS [--json]
      Lists the knobs of a node class: name, kind, label, default, range, flags and tooltip.
  tembra render SCRIPT [--frames A-B] [--views a,b] [--threads N] [--set NODE.KNOB=VALUE]... [--profile]
      Renders every Write node of the JSON script for each frame and view. Other executable nodes
      (analyses such as B_Solver's) are not run: `tembra execute` runs them.
        --frames A-B   frames to render (default: the script's first_frame-last_frame)
        --views a,b    views to render, by name (default: all views of the script)
        --threads N    worker threads (default: the number of processors)
        --set N.K=V    sets knob K of node N before rendering; V is read as the knob's kind reads
                       text: a string knob takes V as it is (--set Write1.file=out/a.####.exr), an
                       enumeration its option text or index, a channel set channel names, other
                       knobs the JSON value of scripts (--set Node1.gain=2.5)
        --profile      after the render, prints each node's render time on standard output: its
                       render calls, the wall time while any of them ran and the process's CPU time
                       over that time (both include the inputs the node fetched inside its calls)
      Relative file paths in the script are taken from the working folder, not the script's folder.
      A progress bar is shown when standard error is a terminal.
  tembra execute SCRIPT NODE [--frames RANGES] [--set NODE.KNOB=VALUE]...
      Runs the executable NODE over the frames (RANGES such as 1-10,15; default the script's range),
      frame by frame, and writes the script back with what the node changed (atomically). A failure
      leaves the script as it was.
  tembra view SCRIPT NODE --events FILE [--draw OUT.png] [--frame F] [--view V] [--gain G] [--gamma G] [--3d]
      Shows NODE at the frame and view in an off-screen viewer, replays the events of FILE on its
      overlay (lines: move X Y, down X Y [left|middle|right] [shift+ctrl+alt], drag X Y, up X Y,
      key KEY [MODS], keyup KEY, menu ID (answers the next menu), draw, select NODE|none (3-D)),
      logs whether the node used each, draws the viewer (image and overlay) to OUT.png and saves
      the script. --3d shows the 3-D scene: the node draws its 3-D handles and hears selections.
  tembra press SCRIPT NODE.KNOB
      Presses a script button: runs the Python text the node's plug-in built into the button (never
      text read from a script) with the module `tembra` (tembra.thisNode() is NODE), then saves the
      script. A Python error shows its traceback and leaves the script as it was.
  tembra python FILE.py SCRIPT
      Runs your Python file against the script (module `tembra`), then saves the script.
  tembra --help
      This text.

Exit status: 0 done; 1 a node failed while rendering (its message "NODE: error" is on standard
error); 2 a bad command line, script, node class, knob, value or view; 130 interrupted.
)";

// The folders searched for plug-ins: <exe dir>/../plugins, then TEMBRA_PLUGIN_PATH.
std::vector<std::string> PluginFolders() {
  std::vector<std::string> folders;
  std::error_code status;
  // /proc/self/exe links to the running program, so the folder is found whatever the working
  // folder is: /opt/t/bin/tembra gives /opt/t/plugins. If the link cannot be read, this folder is
  // left out and only those of TEMBRA_PLUGIN_PATH remain.
  fs::path exe = fs::read_symlink("/proc/self/exe", status);
  if (!status) folders.push_back((exe.parent_path().parent_path() / "plugins").string());
  if (const char* extra = std::getenv("TEMBRA_PLUGIN_PATH")) {
    for (const std::string& folder : Qv::Image::PluginLoader::splitPath(extra)) folders.push_back(folder);
  }
  return folders;
}

// Fills the class registry in which the commands look up names, so it has to run before a class is
// searched for or a node is added. A plug-in that fails to load costs a line on standard error,
// not the command.
void LoadNodeClasses() {
  Tembra::RegisterHostNodes();
  for (const auto& failure : Qv::Image::PluginLoader::loadFolders(PluginFolders())) {
    std::cerr << "tembra: plug-in '" << failure.file << "' not loaded: " << failure.reason << "\n";
  }
}

int CommandPlugins(const std::vector<std::string_view>& args) {
  if (!args.empty()) throw HostError("`tembra plugins` takes no arguments, not '" + std::string(args[0]) + "'");
  LoadNodeClasses();
  for (const std::string& name : Qv::Image::Op::Description::classNames()) {
    const Qv::Image::Op::Description* description = Qv::Image::Op::Description::find(name);
    // A missing description and a null plugin pointer both become an empty name, which is printed
    // as "(host)".
    const char* plugin = description && description->plugin ? description->plugin : "";
    std::cout << name << "\t" << (*plugin ? plugin : "(host)") << "\n";
  }
  return 0;
}

// Knobs are read from a live node, so a node of the class is created in a graph that lasts only
// for this call. The arguments are checked before the plug-ins are loaded, so a mistyped option
// fails without that work. The class is looked up before addNode() so that an unknown name gets a
// message pointing to `tembra plugins`.
int CommandKnobs(const std::vector<std::string_view>& args) {
  std::string className;
  bool json = false;
  for (std::string_view arg : args) {
    if (arg == "--json") {
      json = true;
    } else if (arg.starts_with("-")) {
      throw HostError("unknown option '" + std::string(arg) + "' of `tembra knobs`");
    } else if (className.empty()) {
      className = arg;
    } else {
      throw HostError("`tembra knobs` takes one CLASS, not also '" + std::string(arg) + "'");
    }
  }
  if (className.empty()) throw HostError("`tembra knobs` needs a CLASS (see `tembra plugins`)");
  LoadNodeClasses();
  if (!Qv::Image::Op::Description::find(className)) {
    throw HostError("unknown node class '" + className + "' (`tembra plugins` lists the classes found)");
  }
  Qv::Image::Graph graph;
  Qv::Image::Op* op = nullptr;
  try {
    op = graph.addNode(className, "knobs");
  } catch (const Qv::Image::GraphError& failure) {
    throw HostError(failure.what());
  }
  auto descriptions = Qv::Image::DescribeKnobs(op->knobSet());
  if (json) {
    std::cout << Qv::Image::KnobDescriptionsToJson(descriptions).dump(2) << "\n";
  } else {
    std::cout << className << "\n" << Qv::Image::FormatKnobListing(descriptions);
  }
  return 0;
}

// The command line of `tembra render` after parsing. No frames, an empty list of views and 0
// threads mean that the option was not given: CommandRender() then uses the script's frames and
// views and leaves the thread count alone.
struct RenderArguments {
  std::string script;
  std::optional<Tembra::FrameRange> frames;
  std::vector<std::string> views;
  int threads = 0;
  std::vector<Tembra::KnobSetting> sets;
  bool profile = false;
};

// Accepts the options and SCRIPT in any order. A repeated --frames, --views or --threads replaces
// the earlier one, whereas every --set is kept and later applied in the order given.
RenderArguments ParseRenderArguments(const std::vector<std::string_view>& args) {
  RenderArguments parsed;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    // Takes the argument after the option and moves i onto it, so that the loop does not read it
    // again as an option or as SCRIPT. A leading dash is not refused here, so a range that starts
    // with a negative frame still reaches ParseFrameRange().
    auto value = [&]() -> std::string_view {
      if (i + 1 >= args.size()) throw HostError(std::string(arg) + " needs a value");
      return args[++i];
    };
    if (arg == "--frames") {
      parsed.frames = Tembra::ParseFrameRange(value());
    } else if (arg == "--views") {
      std::string_view list = value();
      parsed.views.clear();
      size_t start = 0;
      // The test is <= so that an empty last name is seen and refused. For "a,b" start goes 0, 2,
      // 4 and the loop ends past the size of 3. For "a," start becomes 2, equal to the size, and
      // gives one more name, which is empty.
      while (start <= list.size()) {
        size_t comma = list.find(',', start);
        if (comma == std::string_view::npos) comma = list.size();
        std::string view(list.substr(start, comma - start));
        if (view.empty()) throw HostError("--views '" + std::string(list) + "' holds an empty view name");
        if (std::find(parsed.views.begin(), parsed.views.end(), view) != parsed.views.end()) {
          throw HostError("--views '" + std::string(list) + "' lists the view '" + view + "' twice");
        }
        parsed.views.push_back(std::move(view));
        start = comma + 1;
      }
    } else if (arg == "--threads") {
      std::string_view text = value();
      // from_chars() stops at the first character it cannot use, so the end is compared too: "8x"
      // yields 8 but stops before the x. A number too large for an int is reported through error,
      // and a leading blank or plus sign is not accepted.
      auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed.threads);
      if (error != std::errc() || end != text.data() + text.size() || parsed.threads < 1 || parsed.threads > 1024) {
        throw HostError("--threads needs a whole number from 1 to 1024, not '" + std::string(text) + "'");
      }
    } else if (arg == "--set") {
      parsed.sets.push_back(Tembra::ParseKnobSetting(value()));
    } else if (arg == "--profile") {
      parsed.profile = true;
    } else if (arg.starts_with("-")) {
      throw HostError("unknown option '" + std::string(arg) + "' of `tembra render`");
    } else if (parsed.script.empty()) {
      parsed.script = arg;
    } else {
      throw HostError("`tembra render` takes one SCRIPT, not also '" + std::string(arg) + "'");
    }
  }
  if (parsed.script.empty()) throw HostError("`tembra render` needs a SCRIPT");
  return parsed;
}

// Draws a one-line progress bar on standard error (a terminal), at most 20 times a second except
// when an execution starts or ends.
class ProgressBar {
public:
  void draw(const Tembra::RenderProgress& progress) {
    // Guards the time of the last draw and the line length as well as the output, so that progress
    // reported from several threads cannot mix two lines.
    std::lock_guard<std::mutex> guard(_lock);
    const auto now = std::chrono::steady_clock::now();
    // The start and end of an execution must get past the time limit below, or the bar could stay
    // on an outdated state until the next call.
    const bool milestone = progress.fraction <= 0.0 || progress.fraction >= 1.0;
    if (!milestone && now - _lastDraw < std::chrono::milliseconds(50)) return;
    _lastDraw = now;
    const double total = progress.total > 0 ? progress.total : 1;
    // progress.done counts whole executions and the fraction adds the running one. With done 3,
    // fraction 0.5 and total 8 this is 3.5 / 8 = 0.4375, so 13 of the 30 marks are filled. The
    // upper bound of 1 matters: with filled above width, the count of dashes would turn negative
    // and become a huge size_t.
    const double done = std::min(1.0, (progress.done + std::clamp(progress.fraction, 0.0, 1.0)) / total);
    const int width = 30;
    const int filled = static_cast<int>(done * width);
    std::string line = "\r[" + std::string(static_cast<size_t>(filled), '#') +
                       std::string(static_cast<size_t>(width - filled), '-') + "] " +
                       std::to_string(progress.done) + "/" + std::to_string(progress.total) + "  " +
                       progress.node + " frame " + std::to_string(progress.frame) + " " + progress.view;
    // A carriage return moves back without erasing, so blanks must cover the rest of a longer
    // line. The padded length is what gets stored, so the line never becomes shorter than the one
    // before.
    if (line.size() < _lastLength) line += std::string(_lastLength - line.size(), ' ');
    _lastLength = line.size();
    std::cerr << line << std::flush;
    _drawn = true;
  }
  // Ends the bar's line so that the next message starts on a line of its own. If no bar was drawn,
  // it prints nothing, and a second call does nothing either.
  void finish() {
    std::lock_guard<std::mutex> guard(_lock);
    if (_drawn) std::cerr << "\n";
    _drawn = false;
  }

private:
  std::mutex _lock;
  std::chrono::steady_clock::time_point _lastDraw;
  size_t _lastLength = 0;
  bool _drawn = false;
};

// The graph being rendered, for the signal thread to cancel; set and read under its lock, so that
// no cancel reaches a graph once the render is over.
std::mutex gRenderingLock;
Qv::Image::Graph* gRendering = nullptr;
// Set by the signal thread at the first signal and never cleared. CommandRender() reads it to skip
// a render that has not begun and to choose the exit status.
std::atomic<bool> gInterrupted{false};

// Marks the graph as the one being rendered for as long as it lives.
class RenderingGraph {
public:
  explicit RenderingGraph(Qv::Image::Graph& graph) {
    std::lock_guard<std::mutex> guard(gRenderingLock);
    gRendering = &graph;
  }
  // Taking the lock waits for a cancel() in progress, so the signal thread is done with the graph
  // when this returns. The object must therefore end before the graph does, which holds when it is
  // declared after the graph.
  ~RenderingGraph() {
    std::lock_guard<std::mutex> guard(gRenderingLock);
    gRendering = nullptr;
  }
  // The end of a copy would clear gRendering while the first object still stands for a running
  // render.
  RenderingGraph(const RenderingGraph&) = delete;
  RenderingGraph& operator=(const RenderingGraph&) = delete;
};

// Turns SIGINT and SIGTERM into a cancel of the render, on a thread of its own. Outside a render, and
// at the second signal, the program quits at once (removing the temporary file of an image being
// written).
void WatchInterrupts() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // Threads inherit the signal mask, so it is set before the watcher or any worker starts.
  // Otherwise a signal could reach a thread that has it unblocked and kill the program by default,
  // instead of staying pending for sigwait(). For the same reason main() calls this function
  // before it loads plug-ins or builds a graph.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  // The signal set is captured by value because the detached thread goes on after this function
  // has returned.
  std::thread([signals] {
    for (;;) {
      int signal = 0;
      if (sigwait(&signals, &signal) != 0) return;
      // exchange() returns the earlier value, so the first signal sees false and any later one
      // true. During a render the first signal therefore cancels and waits for more, while the
      // next falls through to the exit below.
      const bool second = gInterrupted.exchange(true);
      {
        // The lock is held across cancel(), so the graph cannot be unregistered and destroyed
        // between the test and the call.
        std::lock_guard<std::mutex> guard(gRenderingLock);
        if (gRendering && !second) {
          gRendering->cancel();
          continue;
        }
      }
      // _Exit() runs no destructors, so an AtomicFile still open would leave its temporary file
      // behind. The files must be removed before it is called. Skipping the destructors also keeps
      // static objects intact while other threads may still be using them.
      Tembra::RemoveUnfinishedFiles();
      std::_Exit(kExitInterrupted);
    }
  }).detach();
}

// One line a node, slowest first: name, render calls, wall and CPU seconds.
void PrintProfile(const std::vector<Qv::Image::RenderProfile::NodeTime>& nodes) {
  std::cout << "tembra: profile (node, render calls, wall s, CPU s)\n";
  for (const Qv::Image::RenderProfile::NodeTime& n : nodes) {
    // Only the figures pass through the fixed buffer; the node name can have any length and is
    // streamed on its own.
    char figures[96];
    std::snprintf(figures, sizeof figures, " %lld %.6f %.6f\n", n.calls, n.wallSeconds, n.cpuSeconds);
    std::cout << "  " << n.node << figures;
  }
}

// Runs a whole render and returns the exit status. The order of the setup matters: the node
// classes must be loaded before BuildGraph() creates nodes, and the --set values are applied after
// it so that they override what the script says. The thread count is set before either of them.
int CommandRender(const std::vector<std::string_view>& args) {
  RenderArguments arguments = ParseRenderArguments(args);
  Tembra::Script script = Tembra::LoadScript(arguments.script);
  if (arguments.threads > 0) Qv::Image::Thread::setNumCPUs(arguments.threads);
  LoadNodeClasses();
  Qv::Image::Graph graph;
  Tembra::BuildGraph(script, graph, arguments.script);
  for (const Tembra::KnobSetting& setting : arguments.sets) Tembra::ApplyKnobSetting(graph, setting, arguments.script);

  Tembra::RenderJob job;
  job.frames = arguments.frames.value_or(Tembra::FrameRange{script.firstFrame, script.lastFrame});
  job.views = arguments.views.empty() ? script.views : arguments.views;
  ProgressBar bar;
  // Without a terminal job.progress stays unset and no bar is drawn. The callback holds a
  // reference to bar, which therefore has to outlive the call of RenderScript().
  if (::isatty(STDERR_FILENO)) job.progress = [&bar](const Tembra::RenderProgress& p) { bar.draw(p); };

  Tembra::RenderOutcome outcome;
  {
    // Registers the graph for this block only. Once the block ends, a signal finds no graph to
    // cancel and ends the program at once.
    RenderingGraph rendering(graph);
    if (arguments.profile) Qv::Image::RenderProfile::start();
    // A signal may arrive after the graph is registered but before the render begins. Its cancel()
    // could come too early to stop anything, so the flag is tested as well.
    if (!gInterrupted) outcome = Tembra::RenderScript(graph, job);
    Qv::Image::RenderProfile::stop();
  }
  bar.finish();
  // Tested before outcome.ok so that an interrupted run is not reported as a node's failure. The
  // flag also covers the render that was skipped above, where outcome still has its initial
  // values.
  if (outcome.cancelled || gInterrupted) {
    std::cerr << "tembra: render interrupted; no partial file was left\n";
    return kExitInterrupted;
  }
  if (!outcome.ok) {
    // An empty node name means that the failure belongs to no single node. It is then reported
    // against the script and ends with status 2, while a failure with a node's name ends with 1.
    if (outcome.node.empty()) {
      std::cerr << "tembra: script '" << arguments.script << "': " << outcome.error << "\n";
    } else {
      std::cerr << outcome.node << ": " << outcome.error << "\n";
    }
    return outcome.node.empty() ? kExitBadInput : kExitRenderFailed;
  }
  std::cout << "tembra: rendered " << outcome.written << " file" << (outcome.written == 1 ? "" : "s")
            << " (frames " << job.frames.first << "-" << job.frames.last << ")\n";
  // Prints one line per writer, however many files it wrote. A writer without a knob called "file"
  // is passed over.
  for (const std::string& writer : Tembra::FileWriterNodes(graph)) {
    const Qv::Image::Knob* file = graph.node(writer)->knob("file");
    if (file) std::cout << "  " << writer << ": " << file->text() << "\n";
  }
  if (arguments.profile) PrintProfile(Qv::Image::RenderProfile::totals());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // A write beyond the file-size limit fails with EFBIG and is reported, instead of killing the host.
  std::signal(SIGXFSZ, SIG_IGN);
  WatchInterrupts();
  // The views point into argv, which lasts as long as the program, so the commands can use them
  // without copying.
  std::vector<std::string_view> args(argv + 1, argv + argc);
  try {
    if (args.empty()) {
      // A call without arguments counts as a mistake, so the help goes to standard error with
      // status 2; when asked for, it goes to standard output with status 0.
      std::cerr << kHelp;
      return kExitBadInput;
    }
    // Takes the host options out of args, so that the first argument left is the COMMAND. They are
    // read here, ahead of any command, which is why they have to stand before it.
    const Tembra::HostOptions hostOptions = Tembra::TakeHostOptions(args);
    if (args.empty()) throw HostError("a COMMAND must follow the host options (see tembra --help)");
    const std::string_view command = args.front();
    const std::vector<std::string_view> rest(args.begin() + 1, args.end());
    if (command == "--help" || command == "-h" || command == "help") {
      std::cout << kHelp;
      return 0;
    }
    if (command == "plugins") return CommandPlugins(rest);
    if (command == "knobs") return CommandKnobs(rest);
    if (command == "render") return CommandRender(rest);
    // Gives the commands below the two things they need from here: the loading of node classes,
    // and a way to register a graph for WatchInterrupts(). A command that registers a graph has to
    // call the second hook with nullptr before the graph is destroyed, as RenderingGraph does for
    // `tembra render`.
    const Tembra::CommandHooks hooks{LoadNodeClasses, [](Qv::Image::Graph* graph) {
                                       std::lock_guard<std::mutex> guard(gRenderingLock);
                                       gRendering = graph;
                                     }};
    if (command == "execute") return Tembra::CommandExecute(rest, hooks);
    if (command == "view") return Tembra::CommandView(rest, hooks);
    if (command == "press") return Tembra::CommandPress(rest, hooks, hostOptions);
    if (command == "python") return Tembra::CommandPython(rest, hooks, hostOptions);
    throw HostError("unknown command '" + std::string(command) + "' (see tembra --help)");
  } catch (const HostError& failure) {
    std::cerr << "tembra: " << failure.what() << "\n";
    return kExitBadInput;
  } catch (const std::bad_alloc&) {
    // Caught ahead of std::exception, its base class, so that running out of memory ends with
    // status 1 and not with 2 like the other exceptions.
    std::cerr << "tembra: not enough memory\n";
    return kExitRenderFailed;
  } catch (const std::exception& failure) {
    std::cerr << "tembra: " << failure.what() << "\n";
    return kExitBadInput;
  }
}
