// Test plug-in "BinoqTestProviding": a toolset node that registers, for as long as it lives, a data
// provider reporting three analysis keys. Loaded beside "BinoqTestAsking" to show that every plug-in of
// a process reaches the same registry.

#include "binoq/zkBinoqDataProvider.h"
#include "binoq/zkBinoqPluginBase.h"

#include <Qv/Image/Op.h>

namespace {

using namespace Zelkor::Binoq;

class ThreeKeyProvider : public BinoqDataProviderI {
public:
  std::uint64_t getNumKeys() override { return 3; }
  bool getIsKeyframe(int) const override { return false; }
  bool getIsMatchMoveCameraConnected() const override { return false; }
  bool getKeyframes(double, int&, int&) override { return false; }
  std::uint64_t getNumFeatureMatches(int) override { return 0; }
  bool getFeatureMatches(std::vector<MatchedFeaturePair>&, int) override { return false; }
  bool getCameraData(Zelkor::Matrix34d&, Zelkor::Matrix34d&, double&, int) override { return false; }
  bool getMatchMoveCamera(Zelkor::Matrix34d&, Zelkor::Matrix34d&, double&, double&) override { return false; }
  bool getAlignmentTransform(Zelkor::Matrix33d&, Zelkor::Matrix33d&, double) override { return false; }
};

class ProvidingNode : public Qv::Image::Op {
public:
  explicit ProvidingNode(Qv::Image::Node* node) : Qv::Image::Op(node) { RegisterDataProvider(this, &_provider); }
  ~ProvidingNode() override { UnregisterDataProvider(this); }
  const char* Class() const override { return "BinoqTestProviding"; }
  const char* node_help() const override { return "A test node offering an analysis of three keys."; }
  int minimum_inputs() const override { return 0; }
  int maximum_inputs() const override { return 0; }
  void knobs(Qv::Image::Knob_Closure& f) override { AddBinoqPluginKnobs(f, _vals); }

private:
  BinoqPluginKnobVals _vals;
  ThreeKeyProvider _provider;
};

Qv::Image::Op* MakeProvidingNode(Qv::Image::Node* node)
{
  return new ProvidingNode(node);
}

const Qv::Image::Op::Description kProvidingNode("BinoqTestProviding", &MakeProvidingNode);

} // namespace
