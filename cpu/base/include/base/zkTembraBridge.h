#pragma once

#include <Qv/Image/Lock.h>

#include <atomic>
#include <cstddef>

// The only code of the CPU family that touches the host's worker threads and memory manager. Compiled
// into each plug-in, so each loaded plug-in has its own fork lock, dispatch record and processor count,
// and recognises only its own workers.
namespace Zelkor::TembraBridge {

// What runs on each worker of a fork: its share index (0 .. count - 1), the share count and the data.
using WorkFunction = void (*)(unsigned index, unsigned count, void* data);

// The dispatch record of the fork in progress (one at a time per plug-in). Workers claim shares from
// `next`; the forking thread runs the shares no worker claimed and waits until `finished` is `count`.
// All fields are atomic: a worker of the host that starts late (after a failed wait) may read them
// while the next fork sets them up, and then only claims what that fork publishes.
struct ThreadGubbins {
    std::atomic<WorkFunction> function{nullptr};
    std::atomic<void*> data{nullptr};
    std::atomic<unsigned> count{0};
    std::atomic<unsigned> next{0};
    std::atomic<unsigned> finished{0};
};
extern ThreadGubbins gThreadGubbins;
// Held for the whole of each fork and by SetNumProcs: forks of one plug-in run one after the other.
extern Qv::Image::RecursiveLock gThreadLock;

class HostThreader {
public:
    // Runs work once per share 0 .. n - 1 and returns when every share has returned. n of 0 or 1 runs
    // work(0, 1, data) on the calling thread. Otherwise the shares run on n host workers; every share
    // the host does not run (its spawn or wait failed) runs on the calling thread, so a return always
    // means all shares ran. Called from one of this bridge's own workers, all shares run on that worker.
    // Exceptions leaving work on a worker are the work's own to report: they are not passed on.
    static void multiThread(WorkFunction work, unsigned n, void* data);
    // True on a thread while it runs a share of this bridge's fork.
    static bool IsSpawnedThread();
    // The share index of the calling thread while it runs a share; 0 otherwise.
    static int GetThreadIndex();
    // The number of workers a fork asks for becomes min(n, host processor count), at least 1.
    // Must not be called from a worker (it waits for the fork lock).
    static void SetNumProcs(int n);
    // The host's processor count, at least 1.
    static int GetNumCPUs();

    // The number of workers a fork asks for: the host's processor count at load, at least 1.
    static std::atomic<int> _nProcsAvailable;

    // The host's spawn and wait that forks use (Qv::Image::Thread's); tests put failing ones in place.
    struct HostThreads {
        void (*spawn)(WorkFunction work, unsigned count, void* data);
        void (*wait)(void* data);
    };
    static HostThreads _hostThreads;
};

// A block of the host's image memory; throws std::bad_alloc when it cannot be had.
void* TembraBridgeAlloc(std::size_t bytes);
void TembraBridgeFree(void* block);
// True when width x height (each read as unsigned 32-bit) exceeds 2^26 pixels; false for width 0.
bool TembraBridgeOutsizeImageCheck(int width, int height);

} // namespace Zelkor::TembraBridge
