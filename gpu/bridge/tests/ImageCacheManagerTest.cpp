// The image-cache manager: knobs, configuration per render, the host's freeing requests and the guard, the
// memory description, the counters and the access through any operator of the node.
#include "BridgeTestNodes.h"

#include "bridge/zkKRPImageCacheManager.h"

#include "core/zkSizeToHumanReadableString.h"

#include "Qv/Image/Graph.h"
#include "Qv/Image/ImagePlane.h"
#include "Qv/Image/Knob.h"
#include "Qv/Image/Memory.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using namespace BridgeTesting;
using namespace Zelkor::KRPSupport;
using Zelkor::QLX::ImageManagement::MemoryContext;

// A cache node of a graph, its cache configured on the CPU with a memory context for its copies.
class CacheManagerTest : public testing::Test {
protected:
    // The graph owns the node and this pointer only borrows it. The cast yields null if the class
    // registered under that name is not a CacheNode.
    CacheManagerTest()
    {
        graph.addNode("BridgeTestCache", "cache");
        node = dynamic_cast<CacheNode*>(graph.node("cache"));
    }

    // One row with one float channel, so a width of 4 makes 16 bytes. The pixels are not set,
    // because these tests look at sizes and counts only.
    KRP::Image::Image image(int width) const
    {
        return KRP::Image::Image(KRP::Image::Info({0, 0, width, 1}, 1, KRP::Pixel::kDataFloat), *cpu);
    }
    // Gives each image a context of its own, frames 0, 1, 2 and so on in view 1, so that evicting
    // one context frees exactly one image. The cache needs its device first, hence setImageCache()
    // before this call.
    void fill(int contexts, int width = 4)
    {
        for (int i = 0; i < contexts; ++i)
            node->getImageCache().save({i, 1}, "a", Zelkor::Base::Hash{1}, image(width));
    }

    // Members are initialised in the order they are declared, so the device has to stand before
    // the memory context that takes it. They are destroyed in reverse: the graph and its node's
    // cache go while the context still exists.
    KRP::Compute::Device* cpu = &FetchCPUContext(true)->device(0);
    MemoryContext context{cpu};
    Qv::Image::Graph graph;
    CacheNode* node = nullptr;
};

TEST_F(CacheManagerTest, DeclaresThreeHiddenKnobs)
{
    Qv::Image::Knob* policy = node->knob("imageCachePolicy");
    ASSERT_NE(policy, nullptr);
    EXPECT_EQ(policy->options(), (std::vector<std::string>{"None", "LRU", "MRU"}));
    // Index 1 of the options above, so LRU is the default.
    EXPECT_EQ(policy->value(), 1.0);
    EXPECT_TRUE(policy->hasFlag(Qv::Image::KNOB_HIDDEN));
    ASSERT_NE(node->knob("imageCacheMemoryLimit"), nullptr);
    ASSERT_NE(node->knob("enableImageCacheDisplay"), nullptr);
}

TEST_F(CacheManagerTest, TheLimitIsTheKnobsOrTheDevicesAutomaticOne)
{
    std::size_t const saved = Qv::Image::Memory::_max_usage;
    // With the limit knob left at its default, the automatic limit comes out as half of this
    // value: 4000 gives 2000. The variable belongs to the host and is shared by all tests in the
    // process, so it is put back right after the check.
    Qv::Image::Memory::_max_usage = 4000;
    node->setImageCache(*cpu);
    EXPECT_EQ(node->getImageCache().getMemoryLimit(), 2000u);
    Qv::Image::Memory::_max_usage = saved;
    // A limit set by hand replaces the automatic one; setImageCache() carries it into the cache
    // together with the device and the policy.
    node->knob("imageCacheMemoryLimit")->setValue(1000000);
    node->setImageCache(*cpu);
    EXPECT_EQ(node->getImageCache().getMemoryLimit(), 1000000u);
    EXPECT_EQ(node->getImageCache().getDevice(), cpu);
    EXPECT_EQ(node->getImageCache().getPolicy(), Zelkor::QLX::ImageManagement::eCachePolicyLRU);
}

TEST_F(CacheManagerTest, FreeingRequests)
{
    node->knob("imageCacheMemoryLimit")->setValue(1000000);
    node->setImageCache(*cpu);
    fill(3);
    // Three rows of 4 floats, 3 x 16 = 48 bytes.
    std::size_t const size = node->memoryUsage();
    ASSERT_GT(size, 0u);
    EXPECT_EQ(node->memoryFree(size), 0u) << "freeing is not enabled outside a render";
    node->setEnableMemoryFree(true);
    // Even with freeing enabled, a request for nothing must not cost a context.
    EXPECT_EQ(node->memoryFree(0), 0u);
    {
        // The guard overrides the enabled state for its scope: the same request that could empty
        // the cache now returns 0 and leaves the usage as it was.
        AutoMemoryFreeDisabler guard(node);
        EXPECT_EQ(node->memoryFree(size), 0u);
        EXPECT_EQ(node->memoryUsage(), size);
    }
    EXPECT_GT(node->memoryFree(1), 0u) << "LRU frees whole contexts";
    // One byte was asked for and one context of 16 bytes went, so 32 of the 48 remain.
    EXPECT_EQ(node->memoryUsage(), size * 2 / 3);

    node->getImageCache().setPolicy(Zelkor::QLX::ImageManagement::eCachePolicyNone);
    // The policy None gives no context to pick, so a request smaller than the content frees
    // nothing.
    EXPECT_EQ(node->memoryFree(1), 0u) << "a partial request with the policy None";
    // The request of 48 covers the 32 bytes still held. That empties the cache without choosing a
    // victim, and the return value is what was really freed, not what was asked for.
    EXPECT_EQ(node->memoryFree(size), size * 2 / 3) << "everything, whatever the policy";
    EXPECT_EQ(node->memoryUsage(), 0u);
    EXPECT_EQ(node->memoryFree(size), 0u) << "an empty cache";
}

TEST_F(CacheManagerTest, NestedGuardsKeepFreeingOffUntilTheOutermostEnds)
{
    node->setEnableMemoryFree(true);
    {
        AutoMemoryFreeDisabler outer(node);
        {
            // The inner guard must not switch freeing back on when it ends, or the host could free
            // images that the outer scope still relies on.
            AutoMemoryFreeDisabler inner(node);
            EXPECT_FALSE(node->memoryFreeEnabled());
        }
        EXPECT_FALSE(node->memoryFreeEnabled()) << "the outer guard still holds";
    }
    EXPECT_TRUE(node->memoryFreeEnabled());
    // A guard on a null node is allowed, both when it is made and when it is destroyed.
    AutoMemoryFreeDisabler nothing(nullptr);
}

TEST_F(CacheManagerTest, AfterTheFirstRenderTheHostMayFreeTheCache)
{
    node->knob("imageCacheMemoryLimit")->setValue(1000000);
    node->setImageCache(*cpu);
    fill(1);
    EXPECT_FALSE(node->memoryFreeEnabled()) << "not before the first render";
    {
        // The two nested guards play the part of a render. When the outer one ends, freeing is on
        // although it was off before, so the guard does not simply restore the earlier state.
        AutoMemoryFreeDisabler outer(node);
        AutoMemoryFreeDisabler inner(node);
    }
    EXPECT_TRUE(node->memoryFreeEnabled());
    // The request equals the whole usage, so everything goes: 4 pixels x 4 bytes = 16.
    EXPECT_EQ(node->memoryFree(node->memoryUsage()), 16u) << "one float row of 4 pixels";
    EXPECT_EQ(node->memoryUsage(), 0u);
}

TEST_F(CacheManagerTest, TheDefaultRenderDisablesFreeingAndAttachesTheCacheToTheCPU)
{
    // Enabled beforehand, so that a false value recorded during the render can only come from the
    // render itself.
    node->setEnableMemoryFree(true);
    Qv::Image::ImagePlane plane(Qv::Image::Box(0, 0, 4, 4), false, Qv::Image::ChannelSet::rgba());
    ASSERT_TRUE(graph.render("cache", graph.context(1.0, 1), plane).ok);
    EXPECT_FALSE(node->freeingWasEnabledInRender);
    EXPECT_EQ(node->cacheDeviceInRender, cpu);
    EXPECT_TRUE(node->memoryFreeEnabled());
}

TEST_F(CacheManagerTest, MemoryDescription)
{
    struct Case {
        int width; // one float row: 4 x width bytes of layout, rows padded to 16 bytes
        unsigned long limit;
        char const* percentage;
    };
    node->setImageCache(*cpu);
    // 16 bytes held under a limit of 64 are 25 percent. A limit of 0 has to report 0 instead of
    // dividing by it.
    for (Case const c : {Case{4, 64, "25"}, Case{4, 0, "0"}}) {
        node->getImageCache().clear();
        // The image is saved before the new limit is set, so the limit of the case, which may be
        // 0, has no say in the save.
        fill(1, c.width);
        node->getImageCache().setMemoryLimit(c.limit);
        std::vector<ImageCacheMemoryInfo> list;
        node->memoryInfo(list, nullptr);
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].owner, static_cast<Qv::Image::Op const*>(node));
        EXPECT_EQ(list[0].values[0].first, "Max Size");
        EXPECT_EQ(list[0].values[0].second, Zelkor::Base::SizeToHumanReadableString(c.limit));
        EXPECT_EQ(list[0].values[1], std::make_pair(std::string("Percentage Used"), std::string(c.percentage)));
        EXPECT_EQ(list[0].bytes, node->memoryUsage());
        // The largest value of a signed 32-bit integer.
        EXPECT_EQ(node->memoryWeight(), 2147483647);
    }
}

TEST_F(CacheManagerTest, CountersAndTheirDisplay)
{
    node->setImageCache(*cpu);
    // One more hit would overflow this counter. The monitor then starts all counters again before
    // it counts, so the hit reads 1 and the 5 writes are gone.
    KRPImageCacheMonitor::_numCacheHits = std::numeric_limits<std::uint64_t>::max();
    KRPImageCacheMonitor::_numCacheWrites = 5;
    KRPImageCacheMonitor::CacheHit();
    EXPECT_EQ(KRPImageCacheMonitor::_numCacheHits.load(), 1u);
    EXPECT_EQ(KRPImageCacheMonitor::_numCacheWrites.load(), 0u);
    // Clears the hit counted above, so that the totals checked below come from the calls of this
    // test alone.
    KRPImageCacheMonitor::Reset();

    node->knob("enableImageCacheDisplay")->setValue(1);
    Qv::Image::Hash const hash(99);
    KRP::Image::Image target = image(4);
    // Two saves for frames 1 and 2, two loads that find frame 1 and one load under the unknown
    // name "b" make 2 hits, 1 miss and 2 writes.
    KRPImageCacheManager::SaveToImageCache(node, 1, 1, "a", hash, image(4));
    KRPImageCacheManager::SaveToImageCache(node, 2, 1, "a", hash, image(4));
    KRPImageCacheManager::LoadFromImageCache(node, 1, 1, "a", hash, target);
    KRPImageCacheManager::LoadFromImageCache(node, 1, 1, "a", hash, target);
    EXPECT_FALSE(KRPImageCacheManager::LoadFromImageCache(node, 1, 1, "b", hash, target));
    testing::internal::CaptureStdout();
    // With the display knob on, configuring the cache prints the counters, so the text is captured
    // around this call.
    node->setImageCache(*cpu);
    std::string const out = testing::internal::GetCapturedStdout();
    // The expected last line is 26 characters long, its line break included; what is printed
    // before it is not checked.
    EXPECT_EQ(out.substr(out.size() - 26), "Hits/misses/writes: 2/1/2\n");

    node->knob("enableImageCacheDisplay")->setValue(0);
    node->setImageCache(*cpu);
    EXPECT_EQ(KRPImageCacheMonitor::_numCacheHits.load(), 0u);
}

// Uses no fixture: the operator here is of another node class, and neither it nor a null pointer
// leads to a manager. The static helpers then report null or false and do not throw, so callers
// need not test the operator first.
TEST(CacheManagerAccess, OperatorsWithoutAManagerDoNothing)
{
    Qv::Image::Graph graph;
    Qv::Image::Op* plain = graph.addNode("BridgeTestThrower", "plain");
    EXPECT_EQ(KRPImageCacheManager::GetImageCache(plain), nullptr);
    EXPECT_EQ(KRPImageCacheManager::GetImageCache(nullptr), nullptr);
    KRP::Image::Image target;
    EXPECT_FALSE(KRPImageCacheManager::LoadFromImageCache(plain, 1, 1, "a", Qv::Image::Hash(1), target));
    EXPECT_NO_THROW(KRPImageCacheManager::SetImageCache(plain, FetchCPUContext(true)));
}

} // namespace
