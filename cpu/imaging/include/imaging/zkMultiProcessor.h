#pragma once

#include <base/zkMultiThreader.h>

#include <atomic>

// A node's interrupt record, shared by pointer with every processor the node runs (never owned by
// them). The callback answers nonzero for "stop"; once stopped the record stays stopped until its
// owner resets it. Polled by many threads at once: the callback must be thread-safe.
struct ZkInterruptor {
    void* userData = nullptr;
    int (*callback)(void* userData, int* value) = nullptr;
    std::atomic<int> stopped{0};
    int value = 0;

    // True when the work should stop: already stopped, or the callback says so now.
    bool poll()
    {
        if (stopped.load(std::memory_order_relaxed))
            return true;
        if (!callback)
            return false;
        const int answer = callback(userData, &value);
        if (answer)
            stopped.store(answer, std::memory_order_relaxed);
        return answer != 0;
    }
};

// Carries the interrupt record of a processor.
class ZkInterruptible {
public:
    virtual ~ZkInterruptible() = default;
    bool isInterrupted() const { return interruptor && interruptor->poll(); }

    ZkInterruptor* interruptor = nullptr;
};

// The engine of every image processor: processMP runs preSampleMP, then callsToSample passes, then
// postSampleMP, on the calling thread. A pass runs preThreadMP, sampleMP on every worker of one fork
// (each takes its share of the rows with getMPRange), then postThreadMP; the interrupt record is polled
// between the steps, and an interrupted pass returns at once (no error: postSampleMP still runs). A
// worker failure leaves the run as OutOfMemory or Thread::ThreadFailed after the join.
class ZkMultiProcessor : public ZkInterruptible, public Zelkor::Thread::Forker<ZkMultiProcessor> {
public:
    ZkMultiProcessor() = default;
    ~ZkMultiProcessor() override = default;

    virtual void processMP()
    {
        preSampleMP();
        iterateSample();
        postSampleMP();
    }
    virtual void iterateSample()
    {
        for (sampleCall = 0; sampleCall < callsToSample; ++sampleCall)
            multiThreadSample();
    }
    virtual void preSampleMP() {}
    virtual void sampleMP() {}
    virtual void postSampleMP() {}
    virtual void preThreadMP() {}
    virtual void postThreadMP() {}
    virtual void setCallsToSample(int n) { callsToSample = n; }
    virtual int getNProcs() const { return mtGetNProcs(); }
    virtual int getProcID() const { return mtGetProcID(); }

    // [lo, hi) in; the calling thread's share of it out: contiguous blocks of ceil(count / threads), the
    // last thread up to the end. The whole range outside a fork onto workers.
    void getMPRange(int& lo, int& hi) const { getMPRange(lo, hi, getProcID(), getNProcs()); }
    void getMPRange(int& lo, int& hi, int procID, int nProcs) const
    {
        getMPRange(lo, hi, procID, nProcs, running());
    }
    static void getMPRange(int& lo, int& hi, int procID, int nProcs, bool split);

    // The member each worker runs.
    void sampleDelegate() { sampleMP(); }

    int callsToSample = 1;
    int sampleCall = 0;

protected:
    // One pass.
    void multiThreadSample();
};
