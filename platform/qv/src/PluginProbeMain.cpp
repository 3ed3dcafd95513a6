// qv-plugin-probe PARENT_PID FILE...: opens each plug-in file in turn, as the host is about to, and
// reports on file descriptor 3 the number of each file before opening it and "done" after the last,
// so that the host learns which file's initialisation crashed or ended the process. Started by the
// host's plug-in loader (PluginProbe.cpp), never by hand.

#include <dlfcn.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

constexpr int kReportFd = 3;

void report(const std::string& line) {
  const std::string text = line + "\n";
  if (::write(kReportFd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) std::_Exit(2);
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  // Ends with the host, even when the host is killed.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != static_cast<pid_t>(std::atoll(argv[1]))) return 2;
  for (int i = 2; i < argc; ++i) {
    report(std::to_string(i - 2));
    // An ordinary failure to open is the host's to report with the loader's own text.
    dlopen(argv[i], RTLD_NOW | RTLD_LOCAL);
  }
  report("done");
  std::_Exit(0);
}
