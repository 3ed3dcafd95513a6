#include "base/zkTembraBridge.h"

#include <Qv/Image/Memory.h>
#include <Qv/Image/Thread.h>

#include <algorithm>
#include <cstdint>

namespace Zelkor::TembraBridge {

namespace {

// The share the calling thread runs for this plug-in's bridge, if any.
struct Share {
    bool active = false;
    unsigned index = 0;
};
thread_local Share tShare;

// A claim counter far beyond any share count: claims fail until a fork opens them.
constexpr unsigned kClosed = 1u << 31;

int hostProcessorCount() { return std::max(1, Qv::Image::Thread::numCPUs()); }

// Claims and runs shares of the fork in progress until none is left; called on the host's workers
// (through ThreadFunction) and on the forking thread for what the host did not run.
void runShares()
{
    ThreadGubbins& fork = gThreadGubbins;
    for (unsigned index = fork.next.fetch_add(1); index < fork.count.load(); index = fork.next.fetch_add(1)) {
        const Share previous = tShare;
        tShare = {true, index};
        try {
            fork.function.load()(index, fork.count.load(), fork.data.load());
        } catch (...) {
            // The work reports its own failures; the other shares still run.
        }
        tShare = previous;
        fork.finished.fetch_add(1);
        fork.finished.notify_all();
    }
}

// The host's entry for each worker: ignores its own index and claims shares instead, so that a share
// runs exactly once whoever runs it.
void ThreadFunction(unsigned, unsigned, void*) { runShares(); }

} // namespace

ThreadGubbins gThreadGubbins;
Qv::Image::RecursiveLock gThreadLock;
std::atomic<int> HostThreader::_nProcsAvailable{hostProcessorCount()};
HostThreader::HostThreads HostThreader::_hostThreads{Qv::Image::Thread::spawn, Qv::Image::Thread::wait};

void HostThreader::multiThread(WorkFunction work, unsigned n, void* data)
{
    if (n <= 1) {
        work(0, 1, data);
        return;
    }
    if (IsSpawnedThread()) {
        // A worker may not wait for the fork lock its forking thread holds: its shares run here.
        const Share previous = tShare;
        for (unsigned index = 0; index < n; ++index) {
            tShare = {true, index};
            work(index, n, data);
        }
        tShare = previous;
        return;
    }
    Qv::Image::Guard<Qv::Image::RecursiveLock> lock(gThreadLock);
    ThreadGubbins& fork = gThreadGubbins;
    // No share can be claimed until the record is complete: `next` opens the claims last.
    fork.next.store(kClosed);
    fork.finished.store(0);
    fork.function.store(work);
    fork.data.store(data);
    fork.count.store(n);
    fork.next.store(0);
    try {
        _hostThreads.spawn(ThreadFunction, n, &gThreadGubbins);
        _hostThreads.wait(&gThreadGubbins);
    } catch (...) {
        // A failed spawn or wait leaves shares unrun, or still running: both are handled below.
    }
    runShares();
    for (unsigned done = fork.finished.load(); done < n; done = fork.finished.load())
        fork.finished.wait(done);
    fork.count.store(0);
    fork.function.store(nullptr);
    fork.data.store(nullptr);
}

bool HostThreader::IsSpawnedThread() { return tShare.active; }

int HostThreader::GetThreadIndex() { return tShare.active ? int(tShare.index) : 0; }

void HostThreader::SetNumProcs(int n)
{
    Qv::Image::Guard<Qv::Image::RecursiveLock> lock(gThreadLock);
    _nProcsAvailable.store(std::max(1, std::min(n, hostProcessorCount())));
}

int HostThreader::GetNumCPUs() { return hostProcessorCount(); }

void* TembraBridgeAlloc(std::size_t bytes) { return Qv::Image::Memory::allocate_void(bytes); }

void TembraBridgeFree(void* block) { Qv::Image::Memory::deallocate_void(block, 0); }

bool TembraBridgeOutsizeImageCheck(int width, int height)
{
    const std::uint32_t w = std::uint32_t(width);
    const std::uint32_t h = std::uint32_t(height);
    if (w == 0)
        return false;
    return (std::uint32_t(1) << 26) / w < h;
}

} // namespace Zelkor::TembraBridge
