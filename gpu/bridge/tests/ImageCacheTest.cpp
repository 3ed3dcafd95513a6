// The device image cache: what is stored and found, LRU and MRU eviction of whole contexts, the limit, the
// keep-only operations and the memory report.
#include "bridge/zkImageCache.h"
#include "bridge/zkKRPSettings.h"

#include "core/zkSizeToHumanReadableString.h"

#include <gtest/gtest.h>

namespace {

using namespace Zelkor::QLX::ImageManagement;
using Zelkor::Base::Hash;

// A cache on the CPU device with a registered memory context, and images of s bytes each.
class CacheTest : public testing::Test {
protected:
    // A cache without a device stores nothing, so the device is set before any test saves.
    CacheTest() { cache.setDevice(cpu); }

    // Fills every pixel with one value, so that a test can tell by a single pixel which saved
    // image came back.
    KRP::Image::Image image(float value, int width = 4) const
    {
        KRP::Image::Image made(KRP::Image::Info({0, 0, width, 4}, 1, KRP::Pixel::kDataFloat), *cpu);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < width; ++x) *made.hostView().at<float>(x, y) = value;
        return made;
    }
    // The size comes from the layout of a real image and not from width x height, so any row
    // padding is counted. The tests express their limits as multiples of it.
    unsigned long bytesOfOne() const { return static_cast<unsigned long>(image(0).firstTile().layout().dataSize()); }

    KRP::Compute::Device* cpu = &Zelkor::KRPSupport::FetchCPUContext(true)->device(0);
    // The cache allocates its copies through this context. Declared before the cache, it is also
    // destroyed after it.
    MemoryContext context{cpu};
    ImageCache cache;
};

TEST_F(CacheTest, StoresACopyAndFindsItByContextNameHashAndShape)
{
    KRP::Image::Image const stored = image(2.0f);
    cache.save({1, 1}, "flow", Hash{7}, stored);
    *stored.hostView().at<float>(0, 0) = 5.0f;
    // Starts at 0, so the 2 read below must have been written by the load.
    KRP::Image::Image target = image(0.0f);
    EXPECT_TRUE(cache.load({1, 1}, "flow", Hash{7}, target));
    EXPECT_EQ(*target.hostView().at<float>(0, 0), 2.0f) << "the cache keeps its own copy";
    // From here on each load differs from the saved entry in one respect: hash, view, width,
    // channel count and pixel type. One difference is enough for a miss.
    EXPECT_FALSE(cache.load({1, 1}, "flow", Hash{8}, target));
    EXPECT_FALSE(cache.load({1, 2}, "flow", Hash{7}, target));
    KRP::Image::Image wider = image(0.0f, 5);
    EXPECT_FALSE(cache.load({1, 1}, "flow", Hash{7}, wider));
    KRP::Image::Image twoChannels(KRP::Image::Info({0, 0, 4, 4}, 2, KRP::Pixel::kDataFloat), *cpu);
    EXPECT_FALSE(cache.load({1, 1}, "flow", Hash{7}, twoChannels));
    KRP::Image::Image counts(KRP::Image::Info({0, 0, 4, 4}, 1, KRP::Pixel::kDataUInt32), *cpu);
    EXPECT_FALSE(cache.load({1, 1}, "flow", Hash{7}, counts));
    // The failed loads neither removed the entry nor added another.
    EXPECT_EQ(cache.getMemorySize(), bytesOfOne());
}

TEST_F(CacheTest, ANewHashReplacesTheEntryAfterAnEvictionThatCountsTheOldCopy)
{
    unsigned long const s = bytesOfOne();
    cache.setPolicy(eCachePolicyLRU);
    cache.save({1, 1}, "a", Hash{1}, image(1.0f));
    cache.save({2, 1}, "a", Hash{1}, image(2.0f));
    // 2s are held and the limit becomes 3s, so setting it evicts nothing, as the next line
    // confirms.
    cache.setMemoryLimit(3 * s);
    ASSERT_TRUE(cache.hasContext({1, 1}));
    // The eviction runs while the old copy still counts: 2s + s reaches 3s and the least recently
    // used context, {1, 1}, goes. Only then is the old copy replaced, which leaves s. Had it been
    // released first, s + s would have stayed below the limit and {1, 1} would have survived.
    cache.save({2, 1}, "a", Hash{2}, image(3.0f));
    EXPECT_FALSE(cache.hasContext({1, 1})) << "2s held and s to come reach the limit of 3s";
    EXPECT_EQ(cache.getMemorySize(), s) << "the old copy is released";
    KRP::Image::Image target = image(0.0f);
    EXPECT_FALSE(cache.load({2, 1}, "a", Hash{1}, target));
    ASSERT_TRUE(cache.load({2, 1}, "a", Hash{2}, target));
    EXPECT_EQ(*target.hostView().at<float>(3, 3), 3.0f);
}

TEST_F(CacheTest, AnEmptyImageOrNoDeviceStoresNothing)
{
    // The minimum and maximum corners coincide, so the image has no pixels although its origin is
    // not zero. The save must not leave an empty context behind either.
    KRP::Image::Image const empty(KRP::Image::Info({10, 20, 10, 20}, 1, KRP::Pixel::kDataFloat), *cpu);
    cache.save({3, 1}, "x", Hash{1}, empty);
    EXPECT_FALSE(cache.hasContext({3, 1}));
    ImageCache noDevice;
    noDevice.save({3, 1}, "x", Hash{1}, image(1.0f));
    EXPECT_EQ(noDevice.getMemorySize(), 0u);
    KRP::Image::Image target = image(0.0f);
    EXPECT_FALSE(noDevice.load({3, 1}, "x", Hash{1}, target));
}

TEST_F(CacheTest, SavingTheSameEntryTwiceLeavesTheAccessOrder)
{
    cache.setPolicy(eCachePolicyLRU);
    cache.save({1, 1}, "a", Hash{1}, image(1.0f));
    cache.save({2, 1}, "a", Hash{1}, image(1.0f));
    // The entry is already there under the same hash. The repeat does not move {1, 1} to the
    // recent end, so it stays the next one LRU would evict.
    cache.save({1, 1}, "a", Hash{1}, image(1.0f));
    EXPECT_EQ(cache.accessOrder(), (std::deque<ContextKey>{{1, 1}, {2, 1}}));
}

// One policy with the context it must evict and the access order that remains, oldest key first.
struct EvictionCase {
    char const* name;
    CachePolicyEnum policy;
    ContextKey evicted;
    std::deque<ContextKey> order;
};

class EvictionTest : public CacheTest, public testing::WithParamInterface<EvictionCase> {};

TEST_P(EvictionTest, EvictsWholeContexts)
{
    EvictionCase const& c = GetParam();
    unsigned long const s = bytesOfOne();
    // Both policies run the same four saves. Before the last one, {1, 1} holds 2s and {2, 1} holds
    // s. LRU drops {1, 1} from the old end with both its images; MRU drops {2, 1}, the most recent
    // at that moment, since {3, 1} enters the order only after the eviction.
    cache.setPolicy(c.policy);
    cache.setMemoryLimit(4 * s);
    cache.save({1, 1}, "one", Hash{1}, image(1.0f));
    cache.save({1, 1}, "two", Hash{2}, image(1.0f)); // a second name: A goes as a whole
    cache.save({2, 1}, "one", Hash{1}, image(1.0f));
    cache.save({3, 1}, "one", Hash{1}, image(1.0f)); // 3 s + s reaches the limit of 4 s: one context goes
    EXPECT_FALSE(cache.hasContext(c.evicted));
    EXPECT_EQ(cache.accessOrder(), c.order);
}

INSTANTIATE_TEST_SUITE_P(Policies, EvictionTest,
                         testing::Values(EvictionCase{"LRU", eCachePolicyLRU, {1, 1}, {{2, 1}, {3, 1}}},
                                         EvictionCase{"MRU", eCachePolicyMRU, {2, 1}, {{1, 1}, {3, 1}}}),
                         [](testing::TestParamInfo<EvictionCase> const& info) { return std::string(info.param.name); });

TEST_F(CacheTest, ReachingTheLimitExactlyEvictsAndNoneNeverEvicts)
{
    unsigned long const s = bytesOfOne();
    cache.setPolicy(eCachePolicyLRU);
    // The first save gives 0 + s, below 2s, and stays; the second reaches 2s exactly, and reaching
    // the limit already counts as too much.
    cache.setMemoryLimit(2 * s);
    cache.save({1, 1}, "a", Hash{1}, image(1.0f));
    cache.save({2, 1}, "a", Hash{1}, image(1.0f)); // s + s == limit: {1, 1} goes.
    EXPECT_FALSE(cache.hasContext({1, 1}));
    EXPECT_TRUE(cache.hasContext({2, 1}));

    ImageCache none;
    none.setDevice(cpu);
    // A new cache has the policy None. The limit of one byte is below the size of any image, yet
    // neither the saves nor setting the limit again evict anything.
    none.setMemoryLimit(1);
    none.save({1, 1}, "a", Hash{1}, image(1.0f));
    none.save({2, 1}, "a", Hash{1}, image(1.0f));
    none.setMemoryLimit(1);
    EXPECT_EQ(none.getMemorySize(), 2 * s);
}

TEST_F(CacheTest, KeepOnlyAndADroppedContextLeftInTheAccessOrder)
{
    cache.setPolicy(eCachePolicyLRU);
    // A save without a context key goes to kDefaultContext.
    cache.save("default", Hash{1}, image(1.0f));
    cache.save({5, 0}, "a", Hash{1}, image(1.0f));
    cache.save({6, 1}, "a", Hash{1}, image(1.0f));
    cache.save({7, 2}, "a", Hash{1}, image(1.0f));
    // The range includes both ends: views 0 and 1 stay, view 2 goes. The default context is
    // dropped along with it.
    cache.keepOnlyViews(0, 1);
    EXPECT_FALSE(cache.hasContext(kDefaultContext));
    EXPECT_FALSE(cache.hasContext({7, 2}));
    EXPECT_TRUE(cache.hasContext({5, 0}));
    // Frame 5 is below the range and frame 6 is its first value, so {6, 1} is the one context
    // left.
    cache.keepOnlyFrames(6, 10);
    EXPECT_FALSE(cache.hasContext({5, 0}));
    // The order still lists the default context and the frames 5, 6 and 7, so a key found in it
    // may have no context any more. Eviction has to cope with such keys.
    EXPECT_EQ(cache.accessOrder().size(), 4u) << "keep-only leaves the access order";
    cache.clear(1); // the dropped keys are passed over until a context really goes
    EXPECT_FALSE(cache.hasContext({6, 1}));
    EXPECT_EQ(cache.getMemorySize(), 0u);
}

TEST_F(CacheTest, ANewCacheReportsTheAllOnesLimit)
{
    ImageCache fresh;
    testing::internal::CaptureStdout();
    // The report goes to standard output, so it is captured to be compared.
    fresh.memoryInfo();
    std::string const report = testing::internal::GetCapturedStdout();
    std::string const last = "Memory limit: " + Zelkor::Base::SizeToHumanReadableString(~0UL) + "\n";
    EXPECT_EQ(report.substr(report.size() - last.size()), last);
    // The all-ones value reaches the TB range only where unsigned long has 64 bits.
    EXPECT_EQ(report.substr(report.size() - 3), "TB\n");
    // 76 characters: the heading of 55, the image count of 19 and a line break after each.
    EXPECT_EQ(report.substr(0, 76), "============== IMAGE CACHE - MEMORY INFO ==============\nNumber of images: 0\n");
}

} // namespace
