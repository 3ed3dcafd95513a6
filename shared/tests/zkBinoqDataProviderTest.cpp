/*
 * Checks how a data provider is registered for a node, found by walking up input 0 from an asking
 * node, and used to decide whether solve data is available. ChainFixture builds a host graph for
 * each case, registers entries of its providers array and takes them out in TearDown, because the
 * free functions work on a registry that outlives a single test. The two RegistryLock tests build
 * a registry of their own instead, one with a lock that fails on demand and one with the host's
 * lock under eight threads.
 */
#include "binoq/zkBinoqDataProvider.h"

#include "zkBinoqDataProviderRegistry.h"
#include "zkTestDataProvider.h"
#include "zkTestNodes.h"

#include <Qv/Image/Graph.h>
#include <Qv/Image/Knob.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <thread>
#include <string>
#include <vector>

namespace Zelkor::Binoq {
namespace {

using Testing::TestDataProvider;

// ---- The upstream walk over a host graph ----

// One node of a chain above the asking node, from the top down.
struct ChainNode {
  std::string className;
  int versionMajor = 4;
  int versionMinor = 0;
  int provider = -1;  // index of the provider registered for it, -1 for none
};

struct WalkCase {
  std::string name;
  std::vector<ChainNode> chain;
  int ownProvider;       // provider registered for the asking node itself, -1 for none
  int expectedProvider;  // -1 for null
};

// A host graph whose nodes form a chain along input 0, and the providers registered for them.
class ChainFixture : public testing::Test {
protected:
  // Runs before the graph and the providers are destroyed, so the nodes listed here leave no
  // dangling pointers in the registry. A test may already have unregistered a listed node, since
  // removing an absent one has no effect.
  void TearDown() override
  {
    for (Qv::Image::Op* op : registered) {
      UnregisterDataProvider(op);
    }
  }

  void Register(Qv::Image::Op* op, int provider)
  {
    // A negative index registers nothing and leaves nothing for TearDown to undo. Any other index
    // must be 0 to 2, the bounds of providers.
    if (provider >= 0) {
      RegisterDataProvider(op, &providers[provider]);
      registered.push_back(op);
    }
  }

  // Builds the chain with the asking node "asking" at its bottom (input 0 of each node is the one above).
  Qv::Image::Op* Build(const std::vector<ChainNode>& chain, int ownProvider)
  {
    std::string above;
    // The first entry is the top of the chain. With two entries, n0 gets no input, n1 gets n0 on
    // input 0, and "asking" gets n1.
    for (std::size_t i = 0; i < chain.size(); ++i) {
      const std::string name = std::string("n").append(std::to_string(i));
      Qv::Image::Op* op = graph.addNode(chain[i].className, name);
      // A class without this knob gives null, and the version in the ChainNode is then ignored.
      if (Qv::Image::Knob* knob = op->knob("binoqInterfaceVersionMajor")) {
        knob->setValue(chain[i].versionMajor);
      }
      if (Qv::Image::Knob* knob = op->knob("binoqInterfaceVersionMinor")) {
        knob->setValue(chain[i].versionMinor);
      }
      if (!above.empty()) {
        graph.setInput(name, 0, above);
      }
      Register(op, chain[i].provider);
      above = name;
    }
    Qv::Image::Op* asking = graph.addNode("BinoqTestStereo", "asking");
    if (!above.empty()) {
      graph.setInput("asking", 0, above);
    }
    Register(asking, ownProvider);
    return asking;
  }

  Qv::Image::Graph graph;
  // Tests compare the addresses of these elements, so the pointer that comes back tells which node
  // the walk stopped at.
  TestDataProvider providers[3];
  std::vector<Qv::Image::Op*> registered;
};

class UpstreamWalk : public ChainFixture, public testing::WithParamInterface<WalkCase> {};

TEST_P(UpstreamWalk, FindsTheNearestRegisteredNodeOfVersionFourZero)
{
  const WalkCase& c = GetParam();
  Qv::Image::Op* asking = Build(c.chain, c.ownProvider);
  BinoqDataProviderI* expected = c.expectedProvider < 0 ? nullptr : &providers[c.expectedProvider];
  EXPECT_EQ(GetUpstreamDataProvider(asking), expected);
}

const ChainNode kRegisteredA{"BinoqTestStereo", 4, 0, 0};
const ChainNode kRegisteredB{"BinoqTestStereo", 4, 0, 1};

// The last entry of a chain is the nearest to the asking node, so NearestOfTwo expects provider 1.
// TextureMap and the nodes of version 4.1 and 3.0 do have provider 1 registered, yet the walk goes
// on to provider 0 above them: being registered is not enough. NeverReturnsTheAskingNode gives
// provider 2 to the asking node itself and still expects null.
INSTANTIATE_TEST_SUITE_P(
  Cases, UpstreamWalk,
  testing::Values(
    WalkCase{"DirectInput", {kRegisteredA}, -1, 0},
    WalkCase{"NearestOfTwo", {kRegisteredA, kRegisteredB}, -1, 1},
    WalkCase{"PassesOverTextureMap", {kRegisteredA, {"TextureMap", 4, 0, 1}}, -1, 0},
    WalkCase{"PassesOverMinorVersionOne", {kRegisteredA, {"BinoqTestStereo", 4, 1, 1}}, -1, 0},
    WalkCase{"PassesOverMajorVersionThree", {kRegisteredA, {"BinoqTestStereo", 3, 0, 1}}, -1, 0},
    WalkCase{"PassesOverHostNodes", {kRegisteredA, {"BinoqTestPlain"}, {"BinoqTestPlain"}}, -1, 0},
    WalkCase{"PassesOverToolsetNodesWithoutProvider", {kRegisteredA, {"BinoqTestVersionOnly"}}, -1, 0},
    WalkCase{"NeverReturnsTheAskingNode", {{"BinoqTestPlain"}}, 2, -1},
    WalkCase{"ChainWithoutProvider", {{"BinoqTestStereo"}, {"BinoqTestPlain"}}, -1, -1},
    WalkCase{"EmptyChain", {}, -1, -1}),
  [](const testing::TestParamInfo<WalkCase>& info) { return info.param.name; });

TEST(UpstreamWalkStart, NullNodeGivesNull)
{
  EXPECT_EQ(GetUpstreamDataProvider(nullptr), nullptr);
  EXPECT_FALSE(CheckIsSolveDataAvailable(nullptr));
}

// ---- Registration and the solve-data test ----

class Registration : public ChainFixture {};

TEST_F(Registration, FirstRegistrationWinsAndOneRemovalClearsIt)
{
  Qv::Image::Op* asking = Build({{"BinoqTestStereo"}}, -1);
  Qv::Image::Op* above = graph.node("n0");
  RegisterDataProvider(above, &providers[0]);
  // Build registered nothing for this node, so it has to be listed by hand for TearDown.
  registered.push_back(above);
  RegisterDataProvider(above, &providers[1]);
  EXPECT_EQ(GetUpstreamDataProvider(asking), &providers[0]);
  // One removal must leave null and not bring up providers[1], which shows that the second
  // registration was dropped and not queued behind the first. The repeated removal below finds
  // nothing to remove.
  UnregisterDataProvider(above);
  EXPECT_EQ(GetUpstreamDataProvider(asking), nullptr);
  UnregisterDataProvider(above);
  EXPECT_EQ(GetUpstreamDataProvider(asking), nullptr);
}

TEST_F(Registration, NullProviderIsIgnored)
{
  Qv::Image::Op* asking = Build({{"BinoqTestStereo"}}, -1);
  // The first registration wins, so a stored null would block the later one for the same node.
  // Getting &providers[1] back shows that the null took no place.
  RegisterDataProvider(graph.node("n0"), nullptr);
  EXPECT_EQ(GetUpstreamDataProvider(asking), nullptr);
  RegisterDataProvider(graph.node("n0"), &providers[1]);
  registered.push_back(graph.node("n0"));
  EXPECT_EQ(GetUpstreamDataProvider(asking), &providers[1]);
}

struct SolveDataCase {
  std::string name;
  bool ownProvider;
  std::uint64_t ownKeys;
  bool upstreamProvider;
  std::uint64_t upstreamKeys;
  bool expected;
};

class SolveData : public ChainFixture, public testing::WithParamInterface<SolveDataCase> {};

TEST_P(SolveData, AsksTheOwnProviderElseTheUpstreamOne)
{
  const SolveDataCase& c = GetParam();
  // Provider 0 belongs to the upstream node and provider 1 to the asking one; -1 leaves either of
  // them unregistered.
  Qv::Image::Op* asking = Build({{"BinoqTestStereo", 4, 0, c.upstreamProvider ? 0 : -1}}, c.ownProvider ? 1 : -1);
  providers[0].overrideKeyCount = providers[1].overrideKeyCount = true;
  providers[0].reportedKeyCount = c.upstreamKeys;
  providers[1].reportedKeyCount = c.ownKeys;
  EXPECT_EQ(CheckIsSolveDataAvailable(asking), c.expected);
}

// An own provider settles the answer even when it is empty: with 0 own keys and 5 upstream the
// result is false, with no fallback. The upstream count matters only when the asking node has no
// provider.
INSTANTIATE_TEST_SUITE_P(
  Cases, SolveData,
  testing::Values(SolveDataCase{"OwnProviderWithKeys", true, 3, false, 0, true},
                  SolveDataCase{"OwnProviderWithoutKeysHidesUpstream", true, 0, true, 5, false},
                  SolveDataCase{"UpstreamWithKeys", false, 0, true, 2, true},
                  SolveDataCase{"UpstreamWithoutKeys", false, 0, true, 0, false},
                  SolveDataCase{"NoProviderAnywhere", false, 0, false, 0, false}),
  [](const testing::TestParamInfo<SolveDataCase>& info) { return info.param.name; });

// ---- A failing lock ----

// A lock whose calls fail with EDEADLK while failing is set; it counts how often it is held.
class FailingLock {
public:
  int readLock() { return take(); }
  int writeLock() { return take(); }
  int unlock()
  {
    --held;
    return 0;
  }
  bool failing = false;
  // Goes up with each lock taken and down with each unlock, so 0 means balanced. An unlock after a
  // failed call would push it below zero.
  int held = 0;

private:
  int take()
  {
    if (failing) {
      return EDEADLK;
    }
    ++held;
    return 0;
  }
};

TEST(RegistryLock, FailureLeavesTheMapAloneAndIsReportedOnce)
{
  BasicDataProviderRegistry<FailingLock> registry;
  TestDataProvider first;
  TestDataProvider second;
  // These addresses serve only as two distinct keys. No Op lies behind them, so the registry must
  // not dereference a node pointer.
  const auto* kept = reinterpret_cast<const Qv::Image::Op*>(&first);
  const auto* other = reinterpret_cast<const Qv::Image::Op*>(&second);
  registry.registerProvider(kept, &first);

  registry.lock().failing = true;
  // Three calls fail while stderr is captured, a lookup, a registration and a removal, but the
  // message is expected only once. The lookup gives null although the node is registered, so a
  // null result can also mean a failed lock.
  testing::internal::CaptureStderr();
  EXPECT_EQ(registry.getProvider(kept), nullptr);
  registry.registerProvider(other, &second);
  registry.removeProvider(kept);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Binoq data-provider registry: taking its lock failed with code " + std::to_string(EDEADLK) +
              "; the registry was left unchanged.\n");

  // A lock call that failed is not followed by an unlock.
  EXPECT_EQ(registry.lock().held, 0);

  // With the lock working again, the first node still has its provider and the second has none:
  // the failed removal and registration were dropped, not carried out later.
  registry.lock().failing = false;
  EXPECT_EQ(registry.getProvider(kept), &first);
  EXPECT_EQ(registry.getProvider(other), nullptr);
  EXPECT_EQ(registry.lock().held, 0);
}

TEST(RegistryLock, ConcurrentRegistrationsAndLookupsAllLand)
{
  BasicDataProviderRegistry<Qv::Image::ReadWriteLock> registry;
  constexpr int kThreads = 8;
  constexpr int kNodesPerThread = 200;
  std::vector<TestDataProvider> providers(kThreads);
  std::vector<int> found(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The index t is captured by value because the outer loop goes on changing it while the thread
    // runs.
    threads.emplace_back([&, t]() {
      for (int i = 0; i < kNodesPerThread; ++i) {
        // Each thread has its own range of keys: thread 0 uses the multipliers 1 to 200, thread 1
        // uses 201 to 400. Adding 1 keeps the first key from being null. As above, these are keys
        // only and point to no Op.
        const auto* node = reinterpret_cast<const Qv::Image::Op*>(std::uintptr_t{16} * (t * kNodesPerThread + i + 1));
        registry.registerProvider(node, &providers[t]);
        // Each thread writes only its own element, and the vector keeps its size, so the counts
        // need no lock. They are read after the joins.
        found[t] += registry.getProvider(node) == &providers[t] ? 1 : 0;
        if (i % 2 == 0) {
          registry.removeProvider(node);
        }
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(found[t], kNodesPerThread);
    // The offset 2 is the key of i = 1, which is odd and so was kept; the offset 1 below is that
    // of i = 0, which was removed.
    const auto* kept = reinterpret_cast<const Qv::Image::Op*>(std::uintptr_t{16} * (t * kNodesPerThread + 2));
    const auto* removed = reinterpret_cast<const Qv::Image::Op*>(std::uintptr_t{16} * (t * kNodesPerThread + 1));
    EXPECT_EQ(registry.getProvider(kept), &providers[t]);
    EXPECT_EQ(registry.getProvider(removed), nullptr);
  }
}

} // namespace
} // namespace Zelkor::Binoq
