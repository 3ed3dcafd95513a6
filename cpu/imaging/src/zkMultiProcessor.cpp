/*
 * Splits a range between threads and runs a sampling pass as prepare, sample, finish, with an
 * interruption skipping whatever remains.
 */
#include "imaging/zkMultiProcessor.h"

#include <algorithm>

void ZkMultiProcessor::getMPRange(int& lo, int& hi, int procID, int nProcs, bool split)
{
    const int count = hi - lo;
    if (!split || procID < 0 || nProcs < 1 || count <= 0)
        return;
    // Rounded up: 10 items over 4 threads give 3, 3, 3 and 1, and late threads may get none.
    const int chunk = int((long(count) + nProcs - 1) / nProcs);
    const int start = int(std::min(long(procID) * chunk, long(count)));
    const int end = procID == nProcs - 1 ? count : int(std::min(long(procID) * chunk + chunk, long(count)));
    hi = lo + end;
    lo = lo + start;
}

void ZkMultiProcessor::multiThreadSample()
{
    if (isInterrupted())
        return;
    preThreadMP();
    if (isInterrupted())
        return;
    if (enabled)
        forkMember(&ZkMultiProcessor::sampleDelegate);
    else
        sampleMP();
    if (isInterrupted())
        return;
    postThreadMP();
}
