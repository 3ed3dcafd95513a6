#pragma once

namespace Qv::Image::Thread {

// The host's worker threads: a persistent pool of workers that run spawned work.
using Function = void (*)(unsigned index, unsigned count, void* data);

// The host's record of a thread it spawned.
struct ThreadInfo {
  unsigned index;  // index within its spawn, 0..count-1
  unsigned count;  // number of workers of the spawn
  void* data;      // the data pointer of the spawn
};

// Starts count workers, each calling function(index, count, data) with its index 0..count-1, and
// returns at once. A count of 0 or a null function does nothing. Exceptions leaving the function are
// swallowed (the function reports failures itself).
void spawn(Function function, unsigned count, void* data);
// Returns when every worker spawned with that data pointer has returned. The waiting thread runs
// workers of that spawn that have not started yet itself, so waiting never needs a free pool thread.
void wait(void* data);
// The record of the calling thread while it runs spawned work; null otherwise.
const ThreadInfo* thisThread();
// The processor count the host grants (the pool size): the machine's processor count unless set.
int numCPUs();
// Sets the pool size and the number of threads rendering rows (at least 1; 0 or less means the
// machine's processor count). Do not call while a render or a spawn runs.
void setNumCPUs(int count);

} // namespace Qv::Image::Thread
