#pragma once

#include "KRP/KRPApi.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>

// The framework's one parallel helper over oneTBB. Host-side code that processes rows or columns itself (the
// Fourier transforms) uses it; so do kernels whose work is too uneven for the framework's own bands (the
// inpainter's holes, a small image cut into one band): their tasks run on the same pool as the bands.
namespace KRP::Parallel {

// Whether the framework runs work on several threads. On by default; KRP_SINGLE_THREADED=1 in the environment
// starts the process with it off. Switching it off makes kernel bands and tasks run in order on the calling
// thread (results do not change: band cuts never depend on it).
KRP_API bool ThreadingEnabled() noexcept;
KRP_API void SetThreadingEnabled(bool enabled) noexcept;

// The number of threads work is spread over: the worker count of oneTBB, or 1 when threading is off.
KRP_API unsigned ThreadCount() noexcept;

// Share index (0-based) of count near-equal consecutive shares of [begin, end), as a half-open range; the first
// (end - begin) % count shares are one longer. A bad index or count gives an empty range.
KRP_API std::pair<std::int64_t, std::int64_t> DivideRange(std::int64_t begin, std::int64_t end, int index, int count);

// Runs task(i) for every i in [0, count) and returns when all have finished: in parallel when threading is on,
// in order otherwise. The first exception a task throws propagates (the remaining tasks may not run).
KRP_API void RunTasks(std::size_t count, std::function<void(std::size_t)> const& task);

// The threader of a host device: RunTasks with the device's thread count.
class KRP_API Threader {
public:
    unsigned threadCount() const noexcept { return ThreadCount(); }
    void run(std::size_t count, std::function<void(std::size_t)> const& task) const { RunTasks(count, task); }
};

} // namespace KRP::Parallel
