#pragma once

#include <pthread.h>

namespace Zelkor::Thread {

// A reader-writer lock that prefers writers: once a writer has announced itself (lockW), new readers
// wait until no writer is left. Built on one mutex and two condition variables; the mutex is not
// recursive, so a thread holding the write lock must not lock again, and a reader must not take a
// second read lock while a writer may be waiting.
class ZkRWMutex {
public:
    ZkRWMutex();
    ~ZkRWMutex();
    ZkRWMutex(const ZkRWMutex&) = delete;
    ZkRWMutex& operator=(const ZkRWMutex&) = delete;

    void lockR();
    // Takes the read lock when that needs no waiting: false, holding nothing, while a writer holds or
    // has announced the lock, and also while another thread is inside a lock call (a caller that must
    // not miss the lock then asks again).
    bool tryLockR();
    void unlockR();
    // Returns holding the write lock; unlockW must be called by the same thread.
    void lockW();
    void unlockW();

    // For a reader that must wait for an outside condition: gives up its read lock while it waits on
    // cond, then takes it again (without waiting for writers).
    void condWaitR(pthread_cond_t* cond);
    // For the writer: gives up its write claim while it waits on cond, then announces itself again and
    // returns holding the write lock once the readers that came in meanwhile have left.
    void condWaitW(pthread_cond_t* cond);

    // Snapshots of the counts (for diagnostics): threads holding the read lock, and writers announced.
    // Not to be called by the thread holding the write lock.
    int readerCount();
    int writerCount();

    // Scope guards.
    class ReadLock {
    public:
        explicit ReadLock(ZkRWMutex& mutex) : _mutex(mutex) { _mutex.lockR(); }
        ~ReadLock() { _mutex.unlockR(); }
        ReadLock(const ReadLock&) = delete;
        ReadLock& operator=(const ReadLock&) = delete;

    private:
        ZkRWMutex& _mutex;
    };
    class WriteLock {
    public:
        explicit WriteLock(ZkRWMutex& mutex) : _mutex(mutex) { _mutex.lockW(); }
        ~WriteLock() { _mutex.unlockW(); }
        WriteLock(const WriteLock&) = delete;
        WriteLock& operator=(const WriteLock&) = delete;

    private:
        ZkRWMutex& _mutex;
    };

private:
    void leaveRead();
    void leaveWrite();

    pthread_cond_t condW;  // writers wait here for the readers to drain
    pthread_cond_t condR;  // readers wait here while a writer is announced
    pthread_mutex_t mutex; // guards the counts; a writer holds it for its whole write section
    int readers = 0;
    int writers = 0;
};

} // namespace Zelkor::Thread
