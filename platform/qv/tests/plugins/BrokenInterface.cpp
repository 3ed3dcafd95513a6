// Registers a class built for another host interface version: the loader must refuse it.
#include "Qv/Image/Iop.h"
#include "Qv/Image/Row.h"

using namespace Qv::Image;

namespace {
class Old : public Iop {
public:
  explicit Old(Node* node) : Iop(node) {}
  const char* Class() const override { return "TestOldInterface"; }
  const char* node_help() const override { return ""; }
  void engine(int, int, int, const ChannelSet&, Row&) override {}
};
Op* make(Node* node) { return new Old(node); }
const Op::Description kDescription("TestOldInterface", make, "Jan  1 2020 00:00:00 qv-0.9");
} // namespace
