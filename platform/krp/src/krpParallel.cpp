/*
 * Splits work across threads through TBB behind one process-wide switch. RunTasks and ThreadCount
 * both read that switch, so turning it off makes the count 1 and runs the tasks in index order on
 * the calling thread. DivideRange is plain arithmetic and ignores the switch.
 */
#include "KRP/Parallel/Parallel.h"

#include "krpEnvironment.h"

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/info.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/partitioner.h>

#include <atomic>

namespace KRP::Parallel {

namespace {

std::atomic<bool>& EnabledFlag()
{
    static std::atomic<bool> enabled{!Detail::EnvironmentSwitch("KRP_SINGLE_THREADED")};
    return enabled;
}

} // namespace

bool ThreadingEnabled() noexcept
{
    return EnabledFlag().load(std::memory_order_relaxed);
}

void SetThreadingEnabled(bool enabled) noexcept
{
    EnabledFlag().store(enabled);
}

unsigned ThreadCount() noexcept
{
    return ThreadingEnabled() ? static_cast<unsigned>(std::max(1, tbb::info::default_concurrency())) : 1u;
}

// The first length % count pieces get one extra element, so the pieces meet without gaps. For 0 to
// 10 in 4 pieces, share and longer are both 2, giving [0,3), [3,6), [6,8) and [8,10).
std::pair<std::int64_t, std::int64_t> DivideRange(std::int64_t begin, std::int64_t end, int index, int count)
{
    if (count < 1 || index < 0 || index >= count || end <= begin)
        return {begin, begin};
    std::int64_t const length = end - begin;
    std::int64_t const share = length / count;
    std::int64_t const longer = length % count;
    std::int64_t const first = begin + index * share + std::min<std::int64_t>(index, longer);
    return {first, first + share + (index < longer ? 1 : 0)};
}

void RunTasks(std::size_t count, std::function<void(std::size_t)> const& task)
{
    if (count == 0)
        return;
    if (count == 1 || !ThreadingEnabled()) {
        for (std::size_t i = 0; i < count; ++i)
            task(i);
        return;
    }
    // Grain 1 with the simple partitioner splits down to single indices, so a slow task does not
    // hold others in its chunk.
    tbb::parallel_for(
        tbb::blocked_range<std::size_t>(0, count, 1),
        [&task](tbb::blocked_range<std::size_t> const& range) {
            for (std::size_t i = range.begin(); i < range.end(); ++i)
                task(i);
        },
        tbb::simple_partitioner());
}

} // namespace KRP::Parallel
