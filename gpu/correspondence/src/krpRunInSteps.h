#pragma once

// Work in steps that must run one after the other, each step's parts in parallel, in one parallel region: a part
// of step s starts only when every part of the steps before it has finished, but no thread returns to the pool
// in between. A region that ends and a new one that starts cost the pool's wake-up and the wait for its slowest
// thread every time; the solver's iterations are a few such steps each, many of a few tens of microseconds.

#include "KRP/Parallel/Parallel.h"

#include "core/zkThrow.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace KRP::NLTDE::Detail {

// How many times a thread waiting for the step before its part spins before it sleeps: about a tenth of a
// millisecond on this machine, longer than most waits between the steps of an iteration.
constexpr int kSpinsBeforeSleeping = 2000;

// One spin of a waiting thread: tells the core it is waiting.
inline void Pause()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Runs task(s, p) for every part p of counts[s] parts of every step s, the steps in order and the parts of a step
// in parallel. A thread takes a part only when every part of the steps before it has finished, and waits holding
// none: the region cannot wait on itself, however few threads the pool gives it (on one, the parts run in order).
// The first exception a part throws propagates once the parts running then have finished; no later part starts.
// A part must not start parallel work of its own: a thread waiting for it could take up another task of this region
// and wait there for the part beneath it.
template <class Task>
void RunInSteps(std::vector<int> const& counts, Task const& task)
{
    std::vector<std::int64_t> first(counts.size() + 1, 0);
    int widest = 0;
    for (std::size_t s = 0; s < counts.size(); ++s) {
        first[s + 1] = first[s] + std::max(0, counts[s]);
        widest = std::max(widest, counts[s]);
    }
    std::int64_t const total = first.back();
    if (total == 0) {
        return;
    }
    Zelkor::Base::Require(total < std::numeric_limits<int>::max() / 2, "fewer steps' parts than a count can hold");
    std::atomic<std::int64_t> next{0};
    // Parts finished; a failure adds past the total, which ends every wait.
    std::atomic<int> finished{0};
    std::atomic<bool> failed{false};
    std::size_t const threads =
        std::min<std::size_t>(std::max(1u, KRP::Parallel::ThreadCount()), static_cast<std::size_t>(widest));
    KRP::Parallel::RunTasks(threads, [&](std::size_t) {
        std::size_t step = 0;
        int spins = 0;
        for (std::int64_t part = next.load(std::memory_order_relaxed); part < total;) {
            while (first[step + 1] <= part) {
                ++step;
            }
            // Parts finish only after every part of the steps before theirs: the count reaches the step's first
            // part exactly when those steps are done, and the part that takes it there wakes the sleepers. A part
            // is taken only once its step may start, so a thread the system holds back never holds back a part
            // that another could run. A waiting thread spins a while, then sleeps, leaving its core to the others
            // on a busy machine.
            int const done = finished.load(std::memory_order_acquire);
            if (done < first[step]) {
                if (++spins < kSpinsBeforeSleeping) {
                    Pause();
                } else {
                    finished.wait(done, std::memory_order_acquire);
                }
                part = next.load(std::memory_order_relaxed);
                continue;
            }
            spins = 0;
            if (failed.load(std::memory_order_relaxed)) {
                return;
            }
            if (!next.compare_exchange_weak(part, part + 1, std::memory_order_relaxed)) {
                continue;
            }
            try {
                task(step, static_cast<int>(part - first[step]));
            } catch (...) {
                failed.store(true, std::memory_order_relaxed);
                finished.fetch_add(static_cast<int>(total) + 1, std::memory_order_release);
                finished.notify_all();
                throw;
            }
            if (finished.fetch_add(1, std::memory_order_release) + 1 == first[step + 1]) {
                finished.notify_all();
            }
            part = next.load(std::memory_order_relaxed);
        }
    });
}

} // namespace KRP::NLTDE::Detail
