#include "FeaturesTestSupport.h"
#include "features/zkChunkedFork.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

using namespace Zelkor::Geomkit;
using namespace Zelkor::Geomkit::Testing;

// Every item once, per-chunk lists joined in item order, whatever the number of workers and however
// the chunk size divides the count.
TEST(ChunkedFork, ListsJoinInItemOrderForAnyWorkerCount)
{
    struct Case {
        int count, chunk;
    };
    for (const Case c : {Case{0, 4}, Case{1, 4}, Case{10, 3}, Case{64, 64}, Case{1000, 7}, Case{5, 0}})
        for (int workers : {1, 2, 8}) {
            WorkerCount count(workers);
            std::vector<std::atomic<int>> visits(std::size_t(c.count));
            forkChunks(c.count, c.chunk, [&](int i) { ++visits[std::size_t(i)]; });
            for (int i = 0; i < c.count; ++i)
                EXPECT_EQ(visits[std::size_t(i)].load(), 1) << c.count << " items, item " << i;

            const auto lists = forkChunkLists<std::vector<int>>(c.count, c.chunk, [](int i, std::vector<int>& list) {
                if (i % 3 != 1)
                    list.push_back(i);
            });
            std::vector<int> joined, expected;
            for (const auto& list : lists)
                joined.insert(joined.end(), list.begin(), list.end());
            for (int i = 0; i < c.count; ++i)
                if (i % 3 != 1)
                    expected.push_back(i);
            EXPECT_EQ(joined, expected) << c.count << " items in chunks of " << c.chunk << ", " << workers
                                        << " workers";
        }
}

// A failing item ends the fork with the multi-threader's failure, after the join.
TEST(ChunkedFork, FailureReachesTheCaller)
{
    WorkerCount count(4);
    EXPECT_ANY_THROW(forkChunks(100, 8, [](int i) {
        if (i == 37)
            throw std::runtime_error("item failed");
    }));
}
