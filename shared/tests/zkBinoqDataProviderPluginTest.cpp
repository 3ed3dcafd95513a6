/*
 * Loads two plug-ins from shared objects and runs a two-node graph to check that a provider
 * registered inside one plug-in is visible to the other and to this executable. The fixture loads
 * both before each test, so their node classes exist by the time addNode asks for them. One test
 * looks the provider up while its node lives, the other after that node is removed, when lookup
 * and validation must both fail.
 */
#include "binoq/zkBinoqDataProvider.h"

#include <Qv/Image/Graph.h>
#include <Qv/Image/PluginLoader.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace Zelkor::Binoq {
namespace {

// The test plug-ins of the build: TEMBRA_BUILD_DIR/test-plugins.
std::string TestPluginFile(const std::string& name)
{
  const char* build = std::getenv("TEMBRA_BUILD_DIR");
  return (build != nullptr ? std::string(build) + "/test-plugins/" : std::string("test-plugins/")) + name + ".so";
}

class PluginRegistry : public testing::Test {
protected:
  void SetUp() override
  {
    // This runs before each test, so when both tests share a process, loading an already loaded
    // file has to succeed too.
    for (const char* name : {"BinoqTestProviding", "BinoqTestAsking"}) {
      Qv::Image::PluginLoader::Failure failure;
      ASSERT_TRUE(Qv::Image::PluginLoader::load(TestPluginFile(name), &failure))
        << failure.file << ": " << failure.reason;
    }
  }

  Qv::Image::Graph graph;
};

TEST_F(PluginRegistry, IsOneForEveryPlugInOfTheProcess)
{
  graph.addNode("BinoqTestProviding", "analysis");
  Qv::Image::Op* asking = graph.addNode("BinoqTestAsking", "asking");
  graph.setInput("asking", 0, "analysis");

  // Registered by one plug-in, found by the other and by this executable.
  const Qv::Image::RenderResult result = graph.validate("asking", graph.context(1.0, 1));
  EXPECT_TRUE(result.ok) << result.error;
  BinoqDataProviderI* provider = GetUpstreamDataProvider(asking);
  ASSERT_NE(provider, nullptr);
  EXPECT_EQ(provider->getNumKeys(), 3u);
  EXPECT_TRUE(CheckIsSolveDataAvailable(asking));
}

TEST_F(PluginRegistry, ForgetsANodeItsPlugInDestroyed)
{
  graph.addNode("BinoqTestProviding", "analysis");
  Qv::Image::Op* asking = graph.addNode("BinoqTestAsking", "asking");
  graph.setInput("asking", 0, "analysis");
  // Shows that the provider was there, so the null after removeNode comes from the removal and not
  // from a registration that never happened.
  ASSERT_NE(GetUpstreamDataProvider(asking), nullptr);

  graph.removeNode("analysis");
  EXPECT_EQ(GetUpstreamDataProvider(asking), nullptr);
  const Qv::Image::RenderResult result = graph.validate("asking", graph.context(1.0, 1));
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.error, "No analysis upstream.");
}

} // namespace
} // namespace Zelkor::Binoq
