/*
 * Pins down how the arena hands out chunks of one block: alignment, exhaustion, empty and huge
 * requests, resizing, and use from several threads. A request that does not fit makes later ones
 * fail too, until freeAll() rewinds the arena.
 */
#include "TestText.h"

#include "core/zkArena.h"
#include "core/zkException.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <thread>
#include <vector>

using Zelkor::Base::Arena;

TEST(ArenaTest, ChunksAreAlignedUntilTheBlockIsFull)
{
    Arena arena(16, 8);
    auto* base = static_cast<std::byte*>(arena.alloc(1));
    ASSERT_NE(base, nullptr);
    // The first chunk used one byte, so the next starts at the following multiple of 8 and ends
    // exactly at 16.
    EXPECT_EQ(static_cast<std::byte*>(arena.alloc(8)), base + 8);
    EXPECT_EQ(arena.alloc(1), nullptr);
    // The failure just before makes even an empty request fail.
    EXPECT_EQ(arena.alloc(0), nullptr);
    arena.freeAll();
    EXPECT_EQ(arena.alloc(16), base);
}

TEST(ArenaTest, AFailedRequestFailsEveryLaterOne)
{
    Arena arena(64, 8);
    ASSERT_NE(arena.alloc(8), nullptr);
    EXPECT_EQ(arena.alloc(64), nullptr);
    // Eight bytes would fit in the 56 left, but the failure sticks.
    EXPECT_EQ(arena.alloc(8), nullptr);
}

TEST(ArenaTest, ZeroBytesTakeNoRoom)
{
    // Includes zero and 12, which is not a power of two.
    for (std::uint32_t alignment : {0u, 1u, 8u, 12u}) {
        Arena arena(16, alignment);
        void* first = arena.alloc(0);
        ASSERT_NE(first, nullptr) << alignment;
        EXPECT_EQ(arena.alloc(0), first) << alignment;
        EXPECT_EQ(arena.position(), 0u) << alignment;
    }
}

TEST(ArenaTest, HugeRequestsDoNotWrapTheCapacityCheck)
{
    std::uint64_t const huge = std::numeric_limits<std::uint64_t>::max();
    Arena arena(64, 16);
    // Rounding this size up to a multiple of 16 would wrap to zero.
    EXPECT_EQ(arena.alloc(huge), nullptr);
    EXPECT_EQ(arena.alloc(1), nullptr);
    arena.freeAll();
    ASSERT_NE(arena.alloc(48), nullptr);
    // Added to position 48, this size wraps around to 7, which a plain sum would accept as within
    // the capacity of 64.
    EXPECT_EQ(arena.alloc(huge - 40), nullptr);
    EXPECT_EQ(arena.alloc(16), nullptr);
}

TEST(ArenaTest, ResizeOnlyWhenEmpty)
{
    Arena arena(32, 8);
    ASSERT_NE(arena.alloc(8), nullptr);
    try {
        arena.resize(64, 8);
        FAIL() << "resize of a used arena";
    } catch (Zelkor::Base::Exception const& e) {
        EXPECT_EQ(e.formatMessageFromInfo("UserMessage"), "Assertion failed: _arenaPos.value() == 0");
        EXPECT_EQ(CoreTest::fill(e, "%%(ThrowFile)%% %%(ThrowFunction)%%"),
                  "Base/src/zkArena void Zelkor::Base::Arena::resize(size_t, unsigned int)");
    }
    // The refused resize must leave the old block in place.
    EXPECT_EQ(arena.capacity(), 32u);
    arena.freeAll();
    arena.resize(64, 0);
    EXPECT_EQ(arena.capacity(), 64u);
    // An alignment of zero is taken as 1.
    EXPECT_EQ(arena.alignment(), 1u);
    EXPECT_NE(arena.alloc(64), nullptr);
    arena.freeAll();
    arena.clear();
    EXPECT_FALSE(arena.hasBlock());
    EXPECT_EQ(arena.alloc(1), nullptr);
}

TEST(ArenaTest, ConcurrentChunksAreDisjoint)
{
    constexpr int kThreads = 8;
    constexpr std::uint64_t kChunk = 24;
    constexpr std::uint64_t kCapacity = 64 * 1024;
    Arena arena(kCapacity, 8);
    std::vector<std::vector<std::byte*>> chunks(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // The threads ask for 24, 23 or 22 bytes, which take 24 each at alignment 8. Filling
            // every chunk with its thread's number makes an overlap visible afterwards.
            while (auto* chunk = static_cast<std::byte*>(arena.alloc(kChunk - t % 3))) {
                std::fill(chunk, chunk + kChunk - t % 3, std::byte(t));
                chunks[t].push_back(chunk);
            }
        });
    for (auto& thread : threads)
        thread.join();

    std::size_t total = 0;
    for (int t = 0; t < kThreads; ++t) {
        total += chunks[t].size();
        for (std::byte* chunk : chunks[t])
            for (std::uint64_t i = 0; i < kChunk - t % 3; ++i)
                ASSERT_EQ(chunk[i], std::byte(t)) << "chunk of thread " << t << " overwritten";
    }
    // 65536 / 24 gives 2730 chunks. The 16 bytes left are too few for even the smallest request,
    // so the count does not depend on how the threads interleave.
    EXPECT_EQ(total, kCapacity / kChunk);
}
