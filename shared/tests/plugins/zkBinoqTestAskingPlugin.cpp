// Test plug-in "BinoqTestAsking": a toolset node whose validation fails with "No analysis upstream."
// unless a provider with keys is found above it along input 0.

#include "binoq/zkBinoqDataProvider.h"
#include "binoq/zkBinoqPluginBase.h"

#include <Qv/Image/Op.h>

namespace {

using namespace Zelkor::Binoq;

class AskingNode : public Qv::Image::Op {
public:
  explicit AskingNode(Qv::Image::Node* node) : Qv::Image::Op(node) {}
  const char* Class() const override { return "BinoqTestAsking"; }
  const char* node_help() const override { return "A test node that needs an analysis upstream."; }
  int minimum_inputs() const override { return 0; }
  int maximum_inputs() const override { return 1; }
  void knobs(Qv::Image::Knob_Closure& f) override { AddBinoqPluginKnobs(f, _vals); }

protected:
  void _validate(bool) override
  {
    if (!CheckIsSolveDataAvailable(this)) {
      error("No analysis upstream.");
    }
  }

private:
  BinoqPluginKnobVals _vals;
};

Qv::Image::Op* MakeAskingNode(Qv::Image::Node* node)
{
  return new AskingNode(node);
}

const Qv::Image::Op::Description kAskingNode("BinoqTestAsking", &MakeAskingNode);

} // namespace
