#include "PluginProbe.h"

#include <dlfcn.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace Qv::Image {

namespace {

constexpr int kOpenedCleanly = 0;
constexpr int kOrdinaryOpenFailure = 3;
// The child only runs the plug-in's initialisers; one that takes longer than this is loaded in
// process rather than holding the host up (and a child that inherited a busy loader lock from
// another thread at fork time ends here too).
constexpr auto kProbeTimeout = std::chrono::seconds(20);

int waitFor(pid_t child) {
  const auto deadline = std::chrono::steady_clock::now() + kProbeTimeout;
  auto pause = std::chrono::microseconds(200);
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child) return status;
    if (done < 0 && errno != EINTR) return -1;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      while (waitpid(child, &status, 0) < 0 && errno == EINTR) {}
      return -1;
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::microseconds(20000));
  }
}

} // namespace

std::optional<std::string> ProbePluginInChild(const std::string& path) {
  const pid_t child = fork();
  if (child < 0) return std::nullopt;
  if (child == 0) {
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    _exit(handle ? kOpenedCleanly : kOrdinaryOpenFailure);
  }
  const int status = waitFor(child);
  if (status == -1) return std::nullopt;
  if (WIFSIGNALED(status)) {
    const int signal = WTERMSIG(status);
    return "its initialisation crashed (signal " + std::to_string(signal) + ", " + strsignal(signal) + ")";
  }
  if (WIFEXITED(status)) {
    const int code = WEXITSTATUS(status);
    if (code == kOpenedCleanly || code == kOrdinaryOpenFailure) return std::nullopt;
    return "its initialisation ended the process (exit status " + std::to_string(code) + ")";
  }
  return std::nullopt;
}

} // namespace Qv::Image
