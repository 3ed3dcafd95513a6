// Registers a class name that another test plug-in registers first: the loader must refuse it.
#include "Qv/Image/Iop.h"
#include "Qv/Image/Row.h"

using namespace Qv::Image;

namespace {
class Duplicate : public Iop {
public:
  explicit Duplicate(Node* node) : Iop(node) {}
  const char* Class() const override { return "TestPlanar"; }
  const char* node_help() const override { return ""; }
  void engine(int, int, int, const ChannelSet&, Row&) override {}
};
Op* make(Node* node) { return new Duplicate(node); }
const Op::Description kDescription("TestPlanar", make);
} // namespace
