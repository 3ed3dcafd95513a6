// Registers a class, then its initialisation throws: the loader must refuse the file, withdraw the
// class and go on.
#include "Qv/Image/Iop.h"
#include "Qv/Image/Row.h"

#include <stdexcept>

using namespace Qv::Image;

namespace {
class Half : public Iop {
public:
  explicit Half(Node* node) : Iop(node) {}
  const char* Class() const override { return "TestHalfInitialised"; }
  const char* node_help() const override { return ""; }
  void engine(int, int, int, const ChannelSet&, Row&) override {}
};
Op* make(Node* node) { return new Half(node); }
const Op::Description kDescription("TestHalfInitialised", make);

int failInitialisation() { throw std::runtime_error("no licence for this test"); }
const int kNeverSet = failInitialisation();
} // namespace
