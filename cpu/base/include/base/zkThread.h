#pragma once

#include <vector>

// Thin functions over the host bridge, for the multi-threader.
namespace Zelkor::Thread {

using ForkFunction = void (*)(const std::vector<void*>& args);

// True on a worker of this plug-in's bridge (while it runs a share of a fork).
bool IsInSpawnedThread();
// The calling worker's share index; 0 on any other thread.
int GetCurrentThreadID();
// The number of workers a fork uses now: the bridge's count, limited by the host's processor count.
int GetAvailableProcs();
// Runs work(args) once on each of count workers (GetAvailableProcs() when count is 0) and returns when
// all have returned. Every worker gets the same vector and finds its share by GetCurrentThreadID().
void ZkMpFork(ForkFunction work, const std::vector<void*>& args, int count = 0);

// The bridge's entry for ZkMpFork: data points to a record of the function and the vector's address.
struct TembraBridgeMultiThreadFuncWrapper {
    ForkFunction function;
    const std::vector<void*>* args;

    static void staticMultiThreadFunction(unsigned index, unsigned count, void* data);
};

} // namespace Zelkor::Thread
