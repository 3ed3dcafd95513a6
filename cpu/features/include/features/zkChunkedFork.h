#pragma once

#include <geometry/zkShares.h>

#include <algorithm>
#include <atomic>
#include <vector>

namespace Zelkor::Geomkit {

// Work handed out in chunks: the workers of one fork take the chunks of [0, count) one after another as
// they become free, so a worker that the shared machine slows down takes fewer of them instead of
// holding up the join. A chunk is `chunk` consecutive items (the last one may be shorter); the chunk
// boundaries depend only on count and chunk, never on the number of workers, so work that keeps its
// results per chunk gives the same results for any number of workers.

// Runs item(i) for every i in [0, count).
template <class Item> void forkChunks(int count, int chunk, Item&& item)
{
    const int size = std::max(chunk, 1);
    const int chunks = count > 0 ? (count - 1) / size + 1 : 0;
    std::atomic<int> next{0};
    forkShares([&](int, int) {
        for (int c = next.fetch_add(1); c < chunks; c = next.fetch_add(1)) {
            const int end = std::min(count, (c + 1) * size);
            for (int i = c * size; i < end; ++i)
                item(i);
        }
    });
}

// Runs item(i, list) for every i in [0, count) with the default-made list of i's chunk, and returns the
// lists in chunk order: joined front to back they hold the results in item order.
template <class List, class Item> std::vector<List> forkChunkLists(int count, int chunk, Item&& item)
{
    const int size = std::max(chunk, 1);
    std::vector<List> lists(std::size_t(count > 0 ? (count - 1) / size + 1 : 0));
    forkChunks(int(lists.size()), 1, [&](int c) {
        const int end = std::min(count, (c + 1) * size);
        for (int i = c * size; i < end; ++i)
            item(i, lists[std::size_t(c)]);
    });
    return lists;
}

} // namespace Zelkor::Geomkit
