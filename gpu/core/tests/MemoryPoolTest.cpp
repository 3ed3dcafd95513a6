/*
 * Checks how a device allocates blocks, keeps freed ones in a pool for reuse and accounts for the
 * bytes. A freed block either waits in the pool or is released, depending on size, domain, limits
 * and whether pooling is on; a later request takes a fitting block from there before asking the
 * implementation for a fresh one. Two counters follow this: bytes handed out, and bytes in use
 * including those waiting in the pool. A failed request is tried once more after the pool has made
 * room. The last tests run the same paths from several threads.
 */
#include "TestDevice.h"
#include "TestText.h"

#include "core/zkDeviceException.h"
#include "core/zkDummyCPU.h"
#include "core/zkFreeMemoryPool.h"
#include "core/zkMemoryHandle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <sstream>
#include <thread>
#include <vector>

using namespace Zelkor::Device;
using CoreTest::fill;

namespace {

// Each test gets its own device, so pool, limits and counters start fresh.
class MemoryPoolTest : public ::testing::Test {
protected:
    MemoryPoolTest() : impl(new CoreTest::HeapDeviceImpl()), device(new DeviceBase(impl)) {}

    Impl::FreeMemoryPoolImpl& pool() { return device->impl().pool(); }

    // Allocates and frees a block so that it waits in the pool.
    void* pooledBlock(std::uint64_t size, Alignment alignment)
    {
        // The pointer is saved before free() empties the record. Callers may compare it with later
        // blocks but must not use the memory behind it.
        Memory block = device->allocate(size, alignment);
        void* ptr = block.ptr;
        block.free();
        return ptr;
    }

    // Borrowed: the device owns the implementation, so this pointer dangles once device is reset.
    // It must stay declared before device, whose initializer reads it.
    CoreTest::HeapDeviceImpl* impl;
    DevicePtr device;
};

} // namespace

TEST_F(MemoryPoolTest, ReuseRules)
{
    struct Case {
        char const* name;
        std::uint64_t pooledSize;
        Alignment pooledAlignment;
        // How many bytes a pooled block may exceed the request. With 100, a 1000-byte block serves
        // 900 but not 899, which would waste 101. A block smaller than the request does not serve
        // it.
        std::uint64_t delta;
        std::uint64_t requestSize;
        Alignment requestAlignment;
        bool reused;
    };
    Case const cases[] = {
        {"exact size", 1000, 8, 0, 1000, 8, true},
        {"one byte smaller", 1000, 8, 0, 999, 8, false},
        {"one byte larger", 1000, 8, 0, 1001, 8, false},
        {"coarser alignment serves finer", 1024, 256, 0, 1024, 64, true},
        {"finer alignment does not serve coarser", 1024, 256, 0, 1024, 512, false},
        {"alignment 0 matches", 1024, 256, 0, 1024, 0, true},
        {"within delta", 1000, 8, 100, 900, 8, true},
        {"beyond delta", 1000, 8, 100, 899, 8, false},
    };
    for (Case const& c : cases) {
        // The previous case gave its block back to the pool, where it could serve the next one, so
        // the pool is emptied first.
        pool().clear();
        pool().setDelta(c.delta);
        void* pooled = pooledBlock(c.pooledSize, c.pooledAlignment);
        // Read after the pooled block was made, so that its own fresh allocation is not counted.
        int const fresh = impl->freshAllocations;
        Memory block = device->allocate(c.requestSize, c.requestAlignment);
        EXPECT_EQ(block.ptr == pooled, c.reused) << c.name;
        EXPECT_EQ(impl->freshAllocations == fresh, c.reused) << c.name;
        EXPECT_EQ(block.size, c.requestSize) << c.name;
        // Size is what was asked for, capacity what the block really holds. They differ for a
        // reused larger block, such as 900 and 1000.
        EXPECT_EQ(block.capacity, c.reused ? c.pooledSize : c.requestSize) << c.name;
        EXPECT_EQ(block.domain, kBufferMemoryDomain) << c.name;
        EXPECT_EQ(block.owningDevice, device.get()) << c.name;
        block.free();
    }
}

TEST_F(MemoryPoolTest, OldestOfEqualBlocksIsReusedFirst)
{
    Memory first = device->allocate(512, 8);
    Memory second = device->allocate(512, 8);
    void* firstPtr = first.ptr;
    // The order of freeing decides the age in the pool, so first is the older one and must come
    // back first.
    first.free();
    second.free();
    EXPECT_EQ(device->allocate(512, 8).ptr, firstPtr);
}

TEST_F(MemoryPoolTest, BlocksThatDoNotQualifyAreReleasedAtOnce)
{
    // Blocks above the threshold skip the pool when they are freed.
    device->setPoolMemoryThreshold(4096);
    Memory large = device->allocate(8192, 8);
    large.free();
    EXPECT_EQ(pool().nElements(), 0u);

    Memory texture = device->allocate(100, 8);
    // Blocks outside the buffer domain are not pooled, although the size of 100 would qualify.
    texture.domain = kTextureMemoryDomain;
    device->free(texture);
    EXPECT_EQ(pool().nElements(), 0u);

    pooledBlock(100, 8);
    EXPECT_EQ(pool().nElements(), 1u);
    // Switching pooling off also empties the pool, so no block waits where no request would look
    // for it.
    device->setIsPooling(false);
    EXPECT_EQ(pool().nElements(), 0u);
    pooledBlock(100, 8);
    EXPECT_EQ(pool().nElements(), 0u);
    EXPECT_EQ(device->nBytesUsedInTotal(), 0u);
    EXPECT_EQ(impl->liveBlocks(), 0u);
}

TEST_F(MemoryPoolTest, LimitsReleaseTheOldestBlocks)
{
    device->setMaxPooledElements(2);
    EXPECT_EQ(device->maxPooledElements(), 2u);
    // Freed in this order, the 100-byte block is the oldest. The limit of two drops it and leaves
    // 200 + 300 = 500 bytes.
    std::vector<Memory> blocks{device->allocate(100, 8), device->allocate(200, 8), device->allocate(300, 8)};
    for (Memory& block : blocks)
        block.free();
    EXPECT_EQ(pool().nElements(), 2u);
    EXPECT_EQ(pool().poolSize(), 500u);

    // A count limit of 0 means no limit, so from here on just the byte limit decides.
    device->setMaxPooledElements(0);
    device->setPoolMemorySize(250);
    EXPECT_EQ(pool().poolSize(), 0u) << "releasing the 200-byte block alone leaves 300 > 250 bytes";
    // The second call takes the block that the first one left and puts it back, hence one element.
    pooledBlock(100, 8);
    pooledBlock(100, 8);
    EXPECT_EQ(pool().nElements(), 1u) << "the pool holds the same block again";
    pooledBlock(120, 8);
    EXPECT_EQ(pool().poolSize(), 220u);
    // The pool would hold 100 + 120 + 150 = 370 bytes. Dropping the 100 leaves 270, still above
    // 250, so the 120 goes as well and 150 remains.
    pooledBlock(150, 8);
    EXPECT_EQ(pool().poolSize(), 150u);
}

TEST_F(MemoryPoolTest, LoweringTheThresholdReleasesLargerBlocks)
{
    std::vector<Memory> blocks{device->allocate(4096, 8), device->allocate(4097, 8), device->allocate(8192, 8)};
    for (Memory& block : blocks)
        block.free();
    // The threshold is inclusive: 4096 stays, 4097 and 8192 go. It acts at once on blocks already
    // waiting.
    device->setPoolMemoryThreshold(4096);
    EXPECT_EQ(pool().nElements(), 1u);
    EXPECT_EQ(pool().poolSize(), 4096u);
    EXPECT_EQ(device->nBytesUsedInTotal(), 4096u);
}

TEST_F(MemoryPoolTest, TrimmingByCountSizeAndThreshold)
{
    // Growing sizes keep each call from reusing an earlier block, so four blocks with 1000 bytes
    // wait in the pool.
    for (std::uint64_t size : {100, 200, 300, 400})
        pooledBlock(size, 8);
    pool().freeElements(1);
    EXPECT_EQ(pool().poolSize(), 900u);
    // Whole blocks are released, oldest first, until at least 250 bytes are gone: 200 is not
    // enough, 200 + 300 is.
    pool().freeSome(250);
    EXPECT_EQ(pool().poolSize(), 400u) << "the 200 and 300 blocks";
    pooledBlock(50, 8);
    pool().freeBelowThreshold(100);
    EXPECT_EQ(pool().poolSize(), 400u);
    pool().freeAboveThreshold(399);
    EXPECT_EQ(pool().poolSize(), 0u);
    pooledBlock(10, 8);
    // Zero means release everything, not nothing.
    pool().freeSome(0);
    EXPECT_EQ(pool().nElements(), 0u);
    EXPECT_EQ(impl->liveBlocks(), 0u);
}

TEST_F(MemoryPoolTest, QuotaCapsThePoolAndTheRetryMakesRoom)
{
    // Setting a quota also caps the pool size that is reported, since pooled bytes count against
    // the quota.
    device->setQuota(3000);
    EXPECT_EQ(device->quota(), 3000u);
    EXPECT_EQ(device->poolMemorySize(), 3000u);
    pooledBlock(2000, 8);
    // The 2000 pooled bytes plus 1500 would exceed 3000. The first attempt fails, the pool is
    // released, and the retry fits.
    Memory block = device->allocate(1500, 8);
    EXPECT_EQ(block.size, 1500u);
    EXPECT_EQ(pool().nElements(), 0u);
    EXPECT_EQ(device->nBytesUsedInTotal(), 1500u);
    // Now 1500 + 1600 = 3100 exceeds the quota and no pooled block is left to give up, so the
    // result is an empty record.
    EXPECT_TRUE(device->allocateInternal(1600, 8).empty());
    // Zero lifts the quota, after which the same 1600 bytes are granted.
    device->setQuota(0);
    EXPECT_EQ(device->poolMemorySize(), 0u);
    Memory more = device->allocate(1600, 8);
    EXPECT_FALSE(more.empty());
    block.free();
    more.free();
}

TEST_F(MemoryPoolTest, ZeroByteRequestIsRefusedWithoutTouchingThePool)
{
    pooledBlock(100, 8);
    // A request for 0 bytes must fail before the retry starts, because the retry would release
    // pooled blocks for nothing. The unchanged count of releases proves that.
    int const releases = impl->releases;
    try {
        device->allocate(0, 8);
        FAIL() << "allocated 0 bytes";
    } catch (OutOfMemoryException const& e) {
        EXPECT_EQ(e.formatMessageFromInfo("UserMessage"), "Failed to allocate 0 bytes on device Heap GPU.");
    }
    // The same refusal takes the form of each entry point: allocate and allocateHandle throw,
    // allocateInternal returns an empty record, the no-throw handle is null.
    EXPECT_TRUE(device->allocateInternal(0, 8).empty());
    EXPECT_EQ(device->allocateHandleNoThrow(0, 8), nullptr);
    EXPECT_THROW(device->allocateHandle(0, 8), OutOfMemoryException);
    EXPECT_EQ(pool().nElements(), 1u);
    EXPECT_EQ(impl->releases, releases);
}

TEST_F(MemoryPoolTest, ByteCountersBalanceWhenAReusedBlockIsLarger)
{
    // A 1000-byte block serves a request for 800. The handed-out counter moves by the requested
    // 800, the total by the capacity of 1000, and freeing must subtract the same amounts or the
    // counters drift.
    pool().setDelta(500);
    pooledBlock(1000, 8);
    Memory block = device->allocate(800, 8);
    ASSERT_EQ(block.capacity, 1000u);
    EXPECT_EQ(device->nBytesAllocated(), 800u);
    EXPECT_EQ(device->nBytesUsedInTotal(), 1000u);
    block.free();
    EXPECT_EQ(device->nBytesAllocated(), 0u);
    EXPECT_EQ(device->nBytesUsedInTotal(), 1000u);
    pool().clear();
    EXPECT_EQ(device->nBytesUsedInTotal(), 0u);
}

TEST_F(MemoryPoolTest, MaxPooledElementsIsTheConfiguredLimit)
{
    EXPECT_EQ(device->maxPooledElements(), 0u);
    device->setMaxPooledElements(5);
    // One block waits now, so returning the current number of elements instead of the limit would
    // give 1 rather than 5.
    pooledBlock(100, 8);
    EXPECT_EQ(device->maxPooledElements(), 5u);
}

TEST_F(MemoryPoolTest, FailedAllocationReportsItsDevice)
{
    // From here the implementation gives no fresh block. Three requests with two attempts each
    // make the 6 that are checked at the end.
    impl->failFresh = true;
    EXPECT_EQ(device->allocateHandleNoThrow(64, 8), nullptr);
    EXPECT_TRUE(device->allocateInternal(64, 8).empty());
    try {
        device->allocateHandle(64, 8);
        FAIL() << "no exception";
    } catch (Zelkor::Base::Exception const& e) {
        // The decoration holds the address of the implementation, not of the device, printed the
        // way a stream prints it.
        std::ostringstream pointer;
        pointer << static_cast<void const*>(impl);
        EXPECT_EQ(e.formatMessageFromInfo("UserMessage"), "Failed to allocate 64 bytes on device Heap GPU.");
        EXPECT_EQ(fill(e, "%%(ThrowFile)%%:%%(ThrowLine)%% %%(ExceptionClass)%% %%(DevicePtr)%%"),
                  "Device/src/zkDeviceBase:113 Zelkor::Device::OutOfMemoryException " + pointer.str());
        EXPECT_NE(fill(e, "%%(ThrowFunction)%%").find("Zelkor::Device::Impl::DeviceBaseImpl::allocate("),
                  std::string::npos);
    }
    EXPECT_EQ(impl->freshAllocations, 6) << "each failure retries once";
}

TEST_F(MemoryPoolTest, NoThrowHandleIsNullInEveryFailureCase)
{
    struct Case {
        char const* name;
        std::uint64_t size;
        bool failFresh, throwFresh;
    };
    // The implementation can fail by an empty record or by throwing; the no-throw handle must turn
    // both into null and leave no bytes counted.
    Case const cases[] = {
        {"device gives an empty record", 64, true, false},
        {"device throws on both attempts", 64, false, true},
        {"0 bytes", 0, false, false},
    };
    for (Case const& c : cases) {
        impl->failFresh = c.failFresh;
        impl->throwFresh = c.throwFresh;
        EXPECT_EQ(device->allocateHandleNoThrow(c.size, 8), nullptr) << c.name;
        EXPECT_EQ(device->nBytesAllocated(), 0u) << c.name;
        EXPECT_EQ(device->nBytesUsedInTotal(), 0u) << c.name;
        EXPECT_EQ(impl->liveBlocks(), 0u) << c.name;
    }
    // When the retry throws as well, its exception reaches the caller with its own message and is
    // not replaced by an OutOfMemoryException.
    impl->throwFresh = true;
    try {
        device->allocateHandle(64, 8);
        FAIL() << "no exception";
    } catch (Zelkor::Device::OutOfMemoryException const&) {
        FAIL() << "the device's own exception of the retry must propagate";
    } catch (Zelkor::Device::Exception const& e) {
        EXPECT_EQ(e.formatMessageFromInfo("UserMessage"), "Heap device refused 64 bytes.");
    }
}

TEST_F(MemoryPoolTest, BlockOfAnotherDeviceIsRefused)
{
    DevicePtr other(new DeviceBase(new CoreTest::HeapDeviceImpl("Other GPU")));
    // The refusal must come before anything changes: the other device still counts 128 bytes and
    // the record can still be freed through its owner.
    Memory foreign = other->allocate(128, 8);
    try {
        device->free(foreign);
        FAIL() << "freed another device's block";
    } catch (Zelkor::Base::Assert const& e) {
        EXPECT_EQ(e.formatMessageFromInfo("UserMessage"), "Assertion failed: memory.owningDevice == owner()");
    }
    EXPECT_EQ(pool().nElements(), 0u);
    EXPECT_EQ(other->nBytesAllocated(), 128u);
    foreign.free();
    EXPECT_EQ(other->nBytesAllocated(), 0u);
}

TEST_F(MemoryPoolTest, HandlesGiveTheirBlockBackOnce)
{
    {
        // The handle frees its block when the scope ends, which puts it in the pool.
        MemoryHandlePtr handle = device->allocateHandle(256, 16);
        EXPECT_EQ(device->nBytesAllocated(), 256u);
        handle->pin();
        EXPECT_FALSE(handle->isPinned()) << "pinning is not supported";
    }
    EXPECT_EQ(device->nBytesAllocated(), 0u);
    EXPECT_EQ(pool().nElements(), 1u);

    MemoryHandlePtr handle = device->allocateHandleNoThrow(256, 16);
    ASSERT_NE(handle, nullptr);
    // release() hands the record over and leaves the handle without a block, so resetting the
    // handle frees nothing. The 256 bytes stay counted until the caller frees the record.
    Memory released = handle->release();
    handle.reset();
    EXPECT_EQ(device->nBytesAllocated(), 256u);
    released.free();
    EXPECT_EQ(device->nBytesAllocated(), 0u);
    EXPECT_TRUE(released.empty());
}

TEST_F(MemoryPoolTest, DestroyingTheDeviceReleasesThePool)
{
    // 99 is a marker: reading 0 later proves that the destructor of the implementation wrote the
    // number. It is stored here because the implementation no longer exists by then.
    std::size_t blocksLeft = 99;
    impl->blocksAtDestruction = &blocksLeft;
    pooledBlock(100, 8);
    pooledBlock(200, 8);
    device.reset();
    EXPECT_EQ(blocksLeft, 0u);
}

TEST(DummyCPUTest, NeverAllocatesAndBalancesHostHandles)
{
    DeviceBase* dummy = getDummyCPU();
    try {
        dummy->allocate(100, 8);
        FAIL() << "the dummy CPU allocated";
    } catch (OutOfMemoryException const& e) {
        EXPECT_EQ(e.formatMessageFromInfo("UserMessage"), "Failed to allocate 100 bytes on device Dummy CPU.");
    }
    // The dummy CPU is shared by the whole process, so other users may have left bytes counted.
    // The test compares differences, not absolute values.
    std::uint64_t const allocated = dummy->nBytesAllocated();
    std::uint64_t const used = dummy->nBytesUsedInTotal();
    std::vector<float> plane(64);
    {
        // 64 floats of 4 bytes make 256. The handle enters host memory in the counters of the
        // dummy CPU and takes it out at the end, while the vector keeps owning the storage and
        // must outlive the handle.
        MemoryHandlePtr handle(new MemoryHandle(plane.data(), plane.size() * sizeof(float), 16));
        EXPECT_EQ(handle->memory().owningDevice, dummy);
        EXPECT_EQ(handle->memory().domain, kBufferMemoryDomain);
        EXPECT_EQ(dummy->nBytesAllocated(), allocated + 256);
        EXPECT_EQ(dummy->nBytesUsedInTotal(), used + 256);
    }
    EXPECT_EQ(dummy->nBytesAllocated(), allocated);
    EXPECT_EQ(dummy->nBytesUsedInTotal(), used);
}

TEST_F(MemoryPoolTest, ConcurrentAllocationsNeverShareABlock)
{
    constexpr int kThreads = 8;
    constexpr int kIterations = 1500;
    device->setMaxPooledElements(12);
    std::atomic<int> corrupted{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // Starting each thread at another offset makes them want different sizes at the same
            // moment while all still share the same pool.
            std::uint64_t const sizes[] = {256, 512, 1024, 4096};
            std::vector<Memory> held;
            for (int i = 0; i < kIterations; ++i) {
                Memory block = device->allocate(sizes[(i + t) % 4], 64);
                // Each thread fills its blocks with its own number, 1 to 8. If two threads held
                // one block, one of them would find foreign bytes.
                std::memset(block.ptr, t + 1, block.size);
                held.push_back(block);
                // Holding up to three blocks keeps several in use at once. The second condition
                // empties the list in the last round, even if the number of rounds is not a
                // multiple of three.
                if (held.size() == 3 || i + 1 == kIterations) {
                    for (Memory& m : held) {
                        auto const* bytes = static_cast<unsigned char const*>(m.ptr);
                        if (std::any_of(bytes, bytes + m.size, [t](unsigned char b) { return b != t + 1; }))
                            corrupted.fetch_add(1);
                        // Freed after the check, since another thread may get and overwrite the
                        // block straight away.
                        m.free();
                    }
                    held.clear();
                }
            }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(corrupted.load(), 0);
    EXPECT_EQ(device->nBytesAllocated(), 0u);
    EXPECT_LE(pool().nElements(), 12u);
    // With no block handed out, the bytes in use are exactly those waiting in the pool.
    EXPECT_EQ(device->nBytesUsedInTotal(), pool().poolSize());
    device->setIsPooling(false);
    EXPECT_EQ(device->nBytesUsedInTotal(), 0u);
    EXPECT_EQ(impl->liveBlocks(), 0u);
}

TEST_F(MemoryPoolTest, ConcurrentAllocationsStayWithinTheQuota)
{
    // The quota has room for 65536 / 4096 = 16 blocks, while eight threads want four each, 32
    // together, so requests compete for the last bytes.
    constexpr std::uint64_t kQuota = 64 * 1024;
    constexpr std::uint64_t kBlock = 4096;
    // Without a pool, the bytes in use are those of blocks held by the threads or being requested.
    device->setIsPooling(false);
    device->setQuota(kQuota);
    std::atomic<std::uint64_t> highest{0};
    std::atomic<int> granted{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int round = 0; round < 200; ++round) {
                std::vector<Memory> held;
                while (held.size() < 4) {
                    Memory const block = device->allocateInternal(kBlock, 8);
                    // A refused thread frees what it holds and starts the next round. Waiting for
                    // more instead could block all threads for good.
                    if (block.empty())
                        break;
                    held.push_back(block);
                    granted.fetch_add(1);
                    std::uint64_t const used = device->nBytesUsedInTotal();
                    std::uint64_t seen = highest.load();
                    // Raises the maximum without a lock: a failed exchange loads the current value
                    // into seen, and the loop ends once that is no smaller than used.
                    while (used > seen && !highest.compare_exchange_weak(seen, used)) {
                    }
                }
                for (Memory& block : held)
                    block.free();
            }
        });
    for (auto& thread : threads)
        thread.join();
    // If no request had been granted, the check against the quota would pass without testing
    // anything.
    EXPECT_GT(granted.load(), 0);
    EXPECT_LE(highest.load(), kQuota);
    EXPECT_EQ(device->nBytesUsedInTotal(), 0u);
    EXPECT_EQ(impl->liveBlocks(), 0u);
}

// A free racing the switch-off of pooling either pools its block before the pool is cleared or releases it:
// no block waits in a pool that is off.
TEST_F(MemoryPoolTest, AFreeRacingTheSwitchOffLeavesNothingPooled)
{
    // Which side wins is up to the scheduler, so the race is run many times.
    for (int round = 0; round < 200; ++round) {
        // The previous round left pooling off.
        device->setIsPooling(true);
        Memory block = device->allocate(256, 8);
        std::thread freeing([&] { block.free(); });
        device->setIsPooling(false);
        // The thread uses block by reference and must end before the record goes out of scope.
        // Joining first also keeps a failing assertion from leaving a running thread behind, which
        // would terminate the program.
        freeing.join();
        ASSERT_EQ(pool().nElements(), 0u) << "round " << round;
    }
}
