#pragma once

#include <base/zkMultiThreader.h>

#include <algorithm>
#include <atomic>
#include <vector>

namespace Zelkor::Geomkit {

// The share [begin, end) of count items that worker `index` of `workers` takes: contiguous, in worker
// order, index * count / workers to (index + 1) * count / workers.
struct Share {
    int begin = 0;
    int end = 0;
};
inline Share shareOf(int count, int index, int workers)
{
    return {int(static_cast<long long>(count) * index / workers), int(static_cast<long long>(count) * (index + 1) / workers)};
}

// Runs work(index, workers) once on every worker of one fork of the multi-threader and joins. Worker
// failures come back as the multi-threader's exceptions.
template <class Work> void forkShares(Work&& work)
{
    struct Call {
        Work* work;
        Thread::MultiThreader threader;
        static void run(const std::vector<void*>& args)
        {
            auto* call = static_cast<Call*>(args[0]);
            (*call->work)(call->threader.mtGetProcID(), call->threader.mtGetNProcs());
        }
    };
    Call call{&work, {}};
    call.threader.mtFork(&Call::run, 1, &call);
}

// Runs band(begin, end) over [0, count) cut into bands of neighbouring rows, about four a worker and
// at least minimumRows long, that the workers of one fork take as they become free: a worker that the
// shared machine slows down takes fewer of them instead of holding up the join. For work whose results
// do not depend on where the bands are cut.
template <class Band> void forkRowBands(int count, Band&& band, int minimumRows = 24)
{
    const int workers = std::max(1, Thread::MultiThreader().mtGetNProcs());
    const int rows = std::max({1, minimumRows, (count + 4 * workers - 1) / (4 * workers)});
    const int bands = count > 0 ? (count - 1) / rows + 1 : 0;
    std::atomic<int> next{0};
    forkShares([&](int, int) {
        for (int b = next.fetch_add(1); b < bands; b = next.fetch_add(1))
            band(b * rows, std::min(count, (b + 1) * rows));
    });
}

// Runs item(i) for every i in [0, count), each worker on its own contiguous share.
template <class Item> void forkItems(int count, Item&& item)
{
    forkShares([&](int index, int workers) {
        const Share s = shareOf(count, index, workers);
        for (int i = s.begin; i < s.end; ++i)
            item(i);
    });
}

// Runs item(i, list) for every i in [0, count), each worker on its own contiguous share with its own
// default-made list, and returns the lists in worker order: joined front to back they hold the results
// in item order whatever the number of workers.
template <class List, class Item> std::vector<List> forkLists(int count, Item&& item)
{
    std::vector<List> lists(std::size_t(std::max(1, Thread::MultiThreader().mtGetNProcs())));
    forkShares([&](int index, int workers) {
        const Share s = shareOf(count, index, workers);
        List& list = lists.at(std::size_t(index));
        for (int i = s.begin; i < s.end; ++i)
            item(i, list);
    });
    return lists;
}

} // namespace Zelkor::Geomkit
