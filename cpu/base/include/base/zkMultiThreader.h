#pragma once

#include "base/zkThread.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <type_traits>
#include <utility>
#include <vector>

namespace Zelkor::Thread {

// Fork-join over the host's worker threads.
//
// mtFork runs one function once on each worker with the caller's pointer arguments and returns when
// all have returned; each call finds its share of the work from mtGetProcID() and mtGetNProcs() on
// the same object, which during a fork answer the fork's own worker index and count. A fork runs the
// function once on the calling thread instead when the calling thread is itself a worker (a nested
// fork), when this object is not `enabled`, or when ZELKOR_DISABLE_MP is set (to any value) for the
// plug-in. Forks of one plug-in run one after the other.
//
// Failures: a top-level fork never lets an exception leave a worker. Each is recorded on the error
// stack and, after the join, the caller gets Exceptions::OutOfMemory (no value) when the last failure
// stored was an out-of-memory one, Exceptions::Thread::ThreadFailed ("'thread failed' failed") for any
// other. In a nested fork the function's exception passes unchanged to the enclosing worker.
//
// One object must not start a second fork while its own workers run (a worker that forks uses another
// object).
class MultiThreader {
public:
    // The failure codes a fork's workers store.
    static constexpr int kNoFailure = 0;
    static constexpr int kOutOfMemory = 1000;
    static constexpr int kFailed = 1002;

    // The first construction in the plug-in reads ZELKOR_DISABLE_MP, once.
    MultiThreader();
    MultiThreader(const MultiThreader& other);
    MultiThreader& operator=(const MultiThreader& other);

    // The number of shares of a fork: the fork's worker count (the available processors); 1 when nested,
    // not enabled or switched off for the plug-in.
    int mtGetNProcs() const;
    // The calling worker's share, 0 .. mtGetNProcs() - 1; 0 in the same three cases and off a worker.
    int mtGetProcID() const;

    // Runs work on the first n of the pointer arguments (an empty vector when n is 0 or less).
    template <class... P> void mtFork(ForkFunction work, int n, P*... pointers)
    {
        std::vector<void*> args{const_cast<void*>(static_cast<const void*>(pointers))...};
        args.resize(std::size_t(std::clamp(n, 0, int(args.size()))));
        mtForker(work, args);
    }
    void mtForker(ForkFunction work, const std::vector<void*>& args);

    // The entry every worker runs: args holds the caller's elements, then the address of the function
    // pointer, then the MultiThreader.
    static void MtThreadFunction(const std::vector<void*>& args);

    // Whether multi-threading is on for the plug-in (settled by the first construction).
    static bool multiProcessingEnabled();

    bool nested() const { return _nested; }
    bool running() const { return _running; }
    int status() const { return _status.load(); }

    // This object may use worker threads; when false its forks run inline.
    bool enabled = true;

private:
    bool _nested = false;
    std::atomic<int> _status{kNoFailure};
    bool _running = false;
    int _forkCount = 1;

    static std::atomic<int> _globalMultiProcessingEnabled;
};

// Base of a class T that forks its own member functions: T derives from Forker<T>. Caller<A...> (with
// the aliases Caller0 .. Caller5) is the fork function for a member of T taking arguments A...; it reads
// the fork's vector as (the object, the address of the member pointer, the address of an array of
// pointers to the arguments). Arguments are read in place from the caller's variables, which live
// until the join. forkMember packs all of it:
//
//     struct Blur : Forker<Blur> {
//         void rows(int radius);
//         void run(int radius) { forkMember(&Blur::rows, &radius); }
//     };
template <class T> class Forker : public MultiThreader {
public:
    template <class... A> struct Caller {
        using Method = void (T::*)(A...);

        static void forkStatic(const std::vector<void*>& args)
        {
            T* object = static_cast<T*>(args[0]);
            const Method method = *static_cast<const Method*>(args[1]);
            if constexpr (sizeof...(A) == 0) {
                (object->*method)();
            } else {
                void* const* arguments = static_cast<void* const*>(args[2]);
                call(object, method, arguments, std::index_sequence_for<A...>{});
            }
        }

    private:
        template <std::size_t... I>
        static void call(T* object, Method method, void* const* arguments, std::index_sequence<I...>)
        {
            (object->*method)(*static_cast<std::remove_cvref_t<A>*>(arguments[I])...);
        }
    };
    using Caller0 = Caller<>;
    template <class A1> using Caller1 = Caller<A1>;
    template <class A1, class A2> using Caller2 = Caller<A1, A2>;
    template <class A1, class A2, class A3> using Caller3 = Caller<A1, A2, A3>;
    template <class A1, class A2, class A3, class A4> using Caller4 = Caller<A1, A2, A3, A4>;
    template <class A1, class A2, class A3, class A4, class A5> using Caller5 = Caller<A1, A2, A3, A4, A5>;

    // Forks method on this object with the arguments read through the given pointers.
    template <class... A> void forkMember(void (T::*method)(A...), std::remove_cvref_t<A>*... arguments)
    {
        T* object = static_cast<T*>(this);
        if constexpr (sizeof...(A) == 0) {
            mtFork(&Caller<A...>::forkStatic, 2, object, &method);
        } else {
            void* pointers[] = {static_cast<void*>(arguments)...};
            mtFork(&Caller<A...>::forkStatic, 3, object, &method, &pointers);
        }
    }
};

} // namespace Zelkor::Thread
