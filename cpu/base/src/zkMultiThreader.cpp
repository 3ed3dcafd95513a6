/*
 * Runs one function on several threads and turns failures in the workers into a single exception
 * on the calling thread. mtForker appends the function and the object to the arguments, and
 * MtThreadFunction takes them off again on each worker. When threading is switched off or the
 * caller is already a spawned thread, the function runs once, directly. The status code is the
 * channel by which a worker reports failure.
 */
#include "base/zkMultiThreader.h"

#include "base/zkException.h"
#include "base/zkExceptionStack.h"
#include "base/zkSystem.h"

#include <mutex>
#include <new>

namespace Zelkor::Thread {

namespace {

constexpr const char* kThrowFile = "Base/src/zkMultiThreader";

} // namespace

// -1 until the first object is constructed; until then multiProcessingEnabled answers false.
std::atomic<int> MultiThreader::_globalMultiProcessingEnabled{-1};

MultiThreader::MultiThreader()
{
    static std::once_flag once;
    std::call_once(once, [] {
        std::string value;
        // Only the presence of the variable counts; its value is not looked at.
        _globalMultiProcessingEnabled.store(System::GetEnv("ZELKOR_DISABLE_MP", value) ? 0 : 1);
    });
}

// Copies only the enabled setting; the state of a fork in progress stays with its own object.
MultiThreader::MultiThreader(const MultiThreader& other) : MultiThreader() { enabled = other.enabled; }

MultiThreader& MultiThreader::operator=(const MultiThreader& other)
{
    enabled = other.enabled;
    return *this;
}

bool MultiThreader::multiProcessingEnabled() { return _globalMultiProcessingEnabled.load() == 1; }

int MultiThreader::mtGetNProcs() const
{
    if (_nested || !enabled || !multiProcessingEnabled())
        return 1;
    // During a fork this is the count fixed at its start, so all workers divide the work by the
    // same number.
    return _running ? _forkCount : GetAvailableProcs();
}

int MultiThreader::mtGetProcID() const
{
    if (_nested || !enabled || !multiProcessingEnabled())
        return 0;
    return GetCurrentThreadID();
}

void MultiThreader::mtForker(ForkFunction work, const std::vector<void*>& args)
{
    _status.store(kNoFailure);
    _nested = IsInSpawnedThread();
    ForkFunction function = work;
    std::vector<void*> forked(args);
    // The order matters: MtThreadFunction pops the object first and the function next. The
    // function is passed as the address of a local, which has to last until the work is done.
    forked.push_back(&function);
    forked.push_back(this);

    if (_nested || !enabled || !multiProcessingEnabled()) {
        MtThreadFunction(forked);
    } else {
        // One count per fork: the workers started and the shares the function computes agree.
        _forkCount = GetAvailableProcs();
        _running = true;
        ZkMpFork(MtThreadFunction, forked, _forkCount);
        _running = false;
    }

    // Reads and clears the status in one step. It holds a single code, so when several workers
    // fail the last one stored decides the exception, while the error stack has a record of each.
    const int status = _status.exchange(kNoFailure);
    if (status == kFailed)
        throw Exceptions::Thread::ThreadFailed("unknown()", kThrowFile, __LINE__, "thread failed");
    if (status == kOutOfMemory)
        throw Exceptions::OutOfMemory("unknown()", kThrowFile, __LINE__);
}

void MultiThreader::MtThreadFunction(const std::vector<void*>& args)
{
    // The argument list is shared by the workers, so each pops from its own copy.
    std::vector<void*> own(args);
    auto* threader = static_cast<MultiThreader*>(own.back());
    own.pop_back();
    const ForkFunction function = *static_cast<ForkFunction*>(own.back());
    own.pop_back();

    // A top-level fork keeps every failure on its worker: recorded, stored as a code, turned into one
    // exception on the forking thread after the join.
    const auto fail = [threader](Exceptions::ExceptionI& failure, int code, int line) {
        threader->_status.store(code);
        Exceptions::Stack::stackPush(&failure, 0, "unknown()", kThrowFile, line);
    };
    try {
        function(own);
    } catch (Exceptions::OutOfMemory& failure) {
        // In a nested call the exception travels on to the outer worker, whose handler records it
        // once.
        if (threader->_nested)
            throw;
        Exceptions::OutOfMemory copy(failure);
        fail(copy, kOutOfMemory, __LINE__);
    } catch (Exceptions::ExceptionI& failure) {
        if (threader->_nested)
            throw;
        fail(failure, kFailed, __LINE__);
    } catch (const std::bad_alloc&) {
        if (threader->_nested)
            throw;
        Exceptions::OutOfMemory failure("unknown()", kThrowFile, __LINE__, "caught std::bad_alloc");
        fail(failure, kOutOfMemory, __LINE__);
    } catch (...) {
        if (threader->_nested)
            throw;
        Exceptions::Thread::ThreadFailed failure("unknown()", kThrowFile, __LINE__, "unknown");
        fail(failure, kFailed, __LINE__);
    }
}

} // namespace Zelkor::Thread
