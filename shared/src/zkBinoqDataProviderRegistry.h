#pragma once

// The process-wide map from a host node to the data provider it registered. Local to libbinoq; the
// exported functions of zkBinoqDataProvider.h are its only users outside the tests.
//
// The registry holds pointers only and never deletes a provider. Lookups take the read lock, changes the
// write lock, each for the single map operation. When taking the lock fails, the map is not touched:
// lookups answer null and changes do nothing; the first such failure is reported on standard error.
//
// Lock is the host's ReadWriteLock in the library; tests substitute a lock whose calls fail. It must offer
// int readLock(), int writeLock() and int unlock(), each answering 0 or a POSIX error number.

#include "binoq/zkBinoqDataProvider.h"

#include <Qv/Image/Lock.h>

#include <atomic>
#include <iostream>
#include <map>

namespace Zelkor::Binoq {

template <class Lock> class BasicDataProviderRegistry {
public:
  BinoqDataProviderI* getProvider(const Qv::Image::Op* node)
  {
    const int failure = _lock.readLock();
    if (failure != 0) {
      reportLockFailure(failure);
      return nullptr;
    }
    const Unlocker unlocker{_lock};
    const auto found = _providers.find(node);
    return found == _providers.end() ? nullptr : found->second;
  }

  // Adds the entry unless the node already has one.
  void registerProvider(const Qv::Image::Op* node, BinoqDataProviderI* provider)
  {
    const int failure = _lock.writeLock();
    if (failure != 0) {
      reportLockFailure(failure);
      return;
    }
    const Unlocker unlocker{_lock};
    _providers.emplace(node, provider);
  }

  void removeProvider(const Qv::Image::Op* node)
  {
    const int failure = _lock.writeLock();
    if (failure != 0) {
      reportLockFailure(failure);
      return;
    }
    const Unlocker unlocker{_lock};
    _providers.erase(node);
  }

  Lock& lock() { return _lock; }

private:
  // Releases a lock taken successfully when the scope ends, also when the map operation throws.
  struct Unlocker {
    Lock& lock;
    ~Unlocker() { lock.unlock(); }
  };

  void reportLockFailure(int code)
  {
    if (!_failureReported.exchange(true)) {
      std::cerr << "Binoq data-provider registry: taking its lock failed with code " << code
                << "; the registry was left unchanged." << std::endl;
    }
  }

  Lock _lock;
  std::map<const Qv::Image::Op*, BinoqDataProviderI*> _providers;
  std::atomic<bool> _failureReported{false};
};

// The registry of the process, made on first use.
class BinoqDataProviderRegistry : public BasicDataProviderRegistry<Qv::Image::ReadWriteLock> {
public:
  // Thread-safe first creation. Throws std::runtime_error when the lock cannot be created; the next call
  // tries again.
  static BinoqDataProviderRegistry& getInstance();
};

} // namespace Zelkor::Binoq
