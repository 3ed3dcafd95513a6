/*
 * Forks work through HostThreader, which numbers the shares and runs them one after another when
 * the caller is itself inside a share.
 */
#include "base/zkThread.h"

#include "base/zkTembraBridge.h"

#include <algorithm>

namespace Zelkor::Thread {

using TembraBridge::HostThreader;

bool IsInSpawnedThread() { return HostThreader::IsSpawnedThread(); }

int GetCurrentThreadID() { return HostThreader::GetThreadIndex(); }

int GetAvailableProcs() { return std::max(1, std::min(HostThreader::_nProcsAvailable.load(), HostThreader::GetNumCPUs())); }

void ZkMpFork(ForkFunction work, const std::vector<void*>& args, int count)
{
    // The record may live on this stack because multiThread does not return before the shares have
    // run.
    TembraBridgeMultiThreadFuncWrapper record{work, &args};
    HostThreader::multiThread(TembraBridgeMultiThreadFuncWrapper::staticMultiThreadFunction,
                              unsigned(count > 0 ? count : GetAvailableProcs()), &record);
}

void TembraBridgeMultiThreadFuncWrapper::staticMultiThreadFunction(unsigned, unsigned, void* data)
{
    const auto* record = static_cast<const TembraBridgeMultiThreadFuncWrapper*>(data);
    // Shares get the same arguments; the work can tell them apart with GetCurrentThreadID.
    record->function(*record->args);
}

} // namespace Zelkor::Thread
