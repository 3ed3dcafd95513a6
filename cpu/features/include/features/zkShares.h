#pragma once

#include <base/zkMultiThreader.h>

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

// Runs item(i) for every i in [0, count), each worker on its own contiguous share.
template <class Item> void forkItems(int count, Item&& item)
{
    forkShares([&](int index, int workers) {
        const Share s = shareOf(count, index, workers);
        for (int i = s.begin; i < s.end; ++i)
            item(i);
    });
}

} // namespace Zelkor::Geomkit
