#include "PluginProbe.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>

extern char** environ;

namespace Qv::Image {

namespace {

constexpr const char* kHelperName = "qv-plugin-probe";
constexpr int kReportFd = 3;
// The helper only runs each plug-in's initialisers; a file that takes longer than this is loaded in
// process rather than holding the host up.
constexpr auto kFileTimeout = std::chrono::seconds(20);

// The helper program beside the QvImage library.
std::string helperPath() {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&ProbePlugins), &info) || !info.dli_fname) return {};
  std::error_code ec;
  const auto path = std::filesystem::path(info.dli_fname).parent_path() / kHelperName;
  return std::filesystem::is_regular_file(path, ec) ? path.string() : std::string();
}

class Pipe {
public:
  Pipe() {
    if (::pipe2(_fds, O_CLOEXEC) != 0) _fds[0] = _fds[1] = -1;
  }
  ~Pipe() {
    closeRead();
    closeWrite();
  }
  bool ok() const { return _fds[0] >= 0; }
  int read() const { return _fds[0]; }
  int write() const { return _fds[1]; }
  void closeRead() { closeFd(_fds[0]); }
  void closeWrite() { closeFd(_fds[1]); }

private:
  static void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  int _fds[2];
};

// Starts the helper on paths[first..]; answers its pid (or -1) and the read end of its reports.
pid_t spawnHelper(const std::string& helper, const std::vector<std::string>& paths, std::size_t first, Pipe& reports) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  // The helper's own output (and whatever a plug-in prints while it starts) goes nowhere; its reports
  // come on descriptor 3.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, reports.write(), kReportFd);
  // No signal blocked or ignored by the host (which blocks SIGINT and SIGTERM for its signal thread)
  // reaches the helper: Ctrl-C ends it.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int signal : {SIGINT, SIGTERM, SIGQUIT, SIGHUP, SIGPIPE}) sigaddset(&defaults, signal);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> args{helper, std::to_string(::getpid())};
  args.insert(args.end(), paths.begin() + std::ptrdiff_t(first), paths.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t child = -1;
  if (posix_spawn(&child, helper.c_str(), &actions, &attributes, argv.data(), environ) != 0) child = -1;
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  return child;
}

int waitForExit(pid_t child) {
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

bool isInterruption(int signal) {
  return signal == SIGINT || signal == SIGTERM || signal == SIGHUP || signal == SIGQUIT || signal == SIGKILL;
}

std::string refusal(int status) {
  if (WIFSIGNALED(status)) {
    const int signal = WTERMSIG(status);
    return "its initialisation crashed (signal " + std::to_string(signal) + ", " + strsignal(signal) + ")";
  }
  return "its initialisation ended the process (exit status " + std::to_string(WEXITSTATUS(status)) + ")";
}

} // namespace

std::vector<std::optional<std::string>> ProbePlugins(const std::vector<std::string>& paths) {
  std::vector<std::optional<std::string>> reasons(paths.size());
  const std::string helper = helperPath();
  if (helper.empty()) return reasons;
  std::size_t next = 0;
  while (next < paths.size()) {
    Pipe reports;
    if (!reports.ok()) return reasons;
    const pid_t child = spawnHelper(helper, paths, next, reports);
    reports.closeWrite();
    if (child < 0) return reasons;

    // Reads the helper's lines: the number of each file it opens (counted from `next`), then "done".
    std::string pending;
    long current = -1;
    bool done = false, timedOut = false;
    auto deadline = std::chrono::steady_clock::now() + kFileTimeout;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        timedOut = true;
        break;
      }
      pollfd watch{reports.read(), POLLIN, 0};
      const int ready = ::poll(&watch, 1, int(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) continue;
      char buffer[256];
      const ssize_t got = ::read(reports.read(), buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;  // the helper ended
      pending.append(buffer, std::size_t(got));
      for (std::size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
        const std::string line = pending.substr(0, end);
        if (line == "done") {
          done = true;
        } else {
          current = std::strtol(line.c_str(), nullptr, 10);
          deadline = std::chrono::steady_clock::now() + kFileTimeout;
        }
      }
    }
    if (timedOut) ::kill(child, SIGKILL);
    const int status = waitForExit(child);
    if (done || status == -1) return reasons;
    if (current < 0 || next + std::size_t(current) >= paths.size()) return reasons;  // ended before any file
    // Stopped from outside (Ctrl-C reaches the helper too): the rest is loaded unprobed, if at all.
    if (WIFSIGNALED(status) && isInterruption(WTERMSIG(status)) && !timedOut) return reasons;
    // The file being opened when the helper ended or stalled: refused, or loaded unprobed after a stall.
    const std::size_t culprit = next + std::size_t(current);
    if (!timedOut) reasons[culprit] = refusal(status);
    next = culprit + 1;
  }
  return reasons;
}

} // namespace Qv::Image
