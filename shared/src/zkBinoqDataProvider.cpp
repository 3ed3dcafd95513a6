#include "binoq/zkBinoqDataProvider.h"

#include "binoq/zkBinoqPluginBase.h"
#include "zkBinoqDataProviderRegistry.h"
#include "zkBinoqKnobValue.h"

#include <Qv/Image/Op.h>

#include <cstring>
#include <unordered_set>

namespace Zelkor::Binoq {

namespace {

// Whether the walk may stop at this node: a toolset node (it has the plug-in knob and is not a texture
// map) of interface version 4.0.
bool IsToolsetNodeOfThisVersion(const Qv::Image::Op& node)
{
  if (node.knob(kBinoqPluginKnob) == nullptr) {
    return false;
  }
  const char* className = node.Class();
  if (className != nullptr && std::strcmp(className, "TextureMap") == 0) {
    return false;
  }
  double major = 0.0;
  if (!ReadKnobValue(node, kBinoqVersionMajorKnob, 0, major) || major != kBinoqInterfaceVersionMajor) {
    return false;
  }
  double minor = 0.0;
  return ReadKnobValue(node, kBinoqVersionMinorKnob, 0, minor) && minor == kBinoqInterfaceVersionMinor;
}

} // namespace

BinoqDataProviderRegistry& BinoqDataProviderRegistry::getInstance()
{
  static BinoqDataProviderRegistry instance;
  return instance;
}

void RegisterDataProvider(Qv::Image::Op* node, BinoqDataProviderI* provider)
{
  if (node == nullptr || provider == nullptr) {
    return;
  }
  BinoqDataProviderRegistry::getInstance().registerProvider(node, provider);
}

void UnregisterDataProvider(Qv::Image::Op* node)
{
  if (node == nullptr) {
    return;
  }
  BinoqDataProviderRegistry::getInstance().removeProvider(node);
}

BinoqDataProviderI* GetUpstreamDataProvider(Qv::Image::Op* node)
{
  if (node == nullptr) {
    return nullptr;
  }
  // The host refuses cyclic graphs; the visited set still ends the walk should a chain lead back.
  std::unordered_set<const Qv::Image::Op*> visited{node};
  for (Qv::Image::Op* candidate = node->input(0); candidate != nullptr; candidate = candidate->input(0)) {
    if (!visited.insert(candidate).second) {
      return nullptr;
    }
    if (!IsToolsetNodeOfThisVersion(*candidate)) {
      continue;
    }
    if (BinoqDataProviderI* provider = BinoqDataProviderRegistry::getInstance().getProvider(candidate)) {
      return provider;
    }
  }
  return nullptr;
}

bool CheckIsSolveDataAvailable(Qv::Image::Op* node)
{
  if (node == nullptr) {
    return false;
  }
  if (BinoqDataProviderI* own = BinoqDataProviderRegistry::getInstance().getProvider(node)) {
    return own->getNumKeys() != 0;
  }
  BinoqDataProviderI* upstream = GetUpstreamDataProvider(node);
  return upstream != nullptr && upstream->getNumKeys() != 0;
}

} // namespace Zelkor::Binoq
