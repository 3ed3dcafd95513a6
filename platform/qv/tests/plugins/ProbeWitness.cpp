// A plug-in whose initialisation, when it runs in the plug-in probe helper, checks that the helper
// is a fresh process with the default signal handling: it takes the standard output's lock (which a
// forked child inherits held when another thread of the host held it) and aborts when SIGINT is
// blocked or ignored (a child of a host that blocks SIGINT for its signal thread would be).
#include "Qv/Image/Iop.h"
#include "Qv/Image/Row.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

using namespace Qv::Image;

namespace {
class Witness : public Iop {
public:
  explicit Witness(Node* node) : Iop(node) {}
  const char* Class() const override { return "TestProbeWitness"; }
  const char* node_help() const override { return ""; }
  void engine(int, int, int, const ChannelSet&, Row&) override {}
};
Op* make(Node* node) { return new Witness(node); }
const Op::Description kDescription("TestProbeWitness", make);

int checkTheProbe() {
  std::error_code ec;
  if (std::filesystem::read_symlink("/proc/self/exe", ec).filename() != "qv-plugin-probe") return 0;
  std::fputs("probed\n", stdout);
  std::fflush(stdout);
  sigset_t blocked;
  struct sigaction action {};
  if (sigprocmask(SIG_BLOCK, nullptr, &blocked) != 0 || sigismember(&blocked, SIGINT) ||
      sigaction(SIGINT, nullptr, &action) != 0 || action.sa_handler == SIG_IGN)
    std::abort();
  return 1;
}
const int kChecked = checkTheProbe();
} // namespace
