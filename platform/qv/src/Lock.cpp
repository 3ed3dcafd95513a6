/*
 * Wraps a pthread read-write lock: a failed init throws, while the lock calls return the pthread
 * code, 0 on success.
 */
#include "Qv/Image/Lock.h"

#include <stdexcept>
#include <string>

namespace Qv::Image {

ReadWriteLock::ReadWriteLock() {
  const int code = pthread_rwlock_init(&_lock, nullptr);
  if (code != 0)
    throw std::runtime_error("Qv::Image::ReadWriteLock pthread_rwlock_init failed with code " + std::to_string(code));
}

ReadWriteLock::~ReadWriteLock() { pthread_rwlock_destroy(&_lock); }

int ReadWriteLock::readLock() { return pthread_rwlock_rdlock(&_lock); }
int ReadWriteLock::writeLock() { return pthread_rwlock_wrlock(&_lock); }
// Releases either kind of hold; the calling thread must have one.
int ReadWriteLock::unlock() { return pthread_rwlock_unlock(&_lock); }

} // namespace Qv::Image
