#pragma once

#include <mutex>
#include <pthread.h>

namespace Qv::Image {

// A plain mutex. Not recursive.
class Lock {
public:
  void lock() { _mutex.lock(); }
  void unlock() { _mutex.unlock(); }
  bool trylock() { return _mutex.try_lock(); }

private:
  std::mutex _mutex;
};

// A mutex the owning thread may take again; it is free when unlocked as often as locked.
class RecursiveLock {
public:
  void lock() { _mutex.lock(); }
  void unlock() { _mutex.unlock(); }
  bool trylock() { return _mutex.try_lock(); }

private:
  std::recursive_mutex _mutex;
};

// Holds a lock for its scope.
template <class L> class Guard {
public:
  explicit Guard(L& lock) : _lock(lock) { _lock.lock(); }
  ~Guard() { _lock.unlock(); }
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;

private:
  L& _lock;
};

// A thin wrapper of a POSIX read-write lock with default attributes.
class ReadWriteLock {
public:
  // Throws std::runtime_error "Qv::Image::ReadWriteLock pthread_rwlock_init failed with code N"
  // (N the POSIX error number in decimal) when the lock cannot be created.
  ReadWriteLock();
  ~ReadWriteLock();
  ReadWriteLock(const ReadWriteLock&) = delete;
  ReadWriteLock& operator=(const ReadWriteLock&) = delete;

  // Each answers 0, or the POSIX error number when the call failed (the lock is then not held).
  int readLock();
  int writeLock();
  int unlock();

  // Holds the read lock for its scope; a failing lock call is ignored (nothing is unlocked then).
  class ReadGuard {
  public:
    explicit ReadGuard(ReadWriteLock& lock) : _lock(lock), _held(lock.readLock() == 0) {}
    ~ReadGuard() {
      if (_held) _lock.unlock();
    }
    bool held() const { return _held; }
    ReadGuard(const ReadGuard&) = delete;
    ReadGuard& operator=(const ReadGuard&) = delete;

  private:
    ReadWriteLock& _lock;
    bool _held;
  };
  // Holds the write lock for its scope; as ReadGuard.
  class WriteGuard {
  public:
    explicit WriteGuard(ReadWriteLock& lock) : _lock(lock), _held(lock.writeLock() == 0) {}
    ~WriteGuard() {
      if (_held) _lock.unlock();
    }
    bool held() const { return _held; }
    WriteGuard(const WriteGuard&) = delete;
    WriteGuard& operator=(const WriteGuard&) = delete;

  private:
    ReadWriteLock& _lock;
    bool _held;
  };

private:
  pthread_rwlock_t _lock;
};

} // namespace Qv::Image
