/*
 * Implements an IOProxy over a POSIX descriptor: read and write are pread and pwrite at the shared
 * position m_pos, which then moves by the bytes done. Short transfers are continued until the
 * request is complete, and once a failure is recorded both directions return 0. finish() has to
 * come last, since closing can itself report a failed write.
 */
#include "CheckedFileOutput.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace Tembra {

CheckedFileOutput::CheckedFileOutput(const std::string& path) : IOProxy(path, Write) {
  _fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (_fd < 0) fail(errno);
}

CheckedFileOutput::~CheckedFileOutput() {
  if (_fd >= 0) ::close(_fd);
}

void CheckedFileOutput::fail(int error) {
  if (_failure.empty()) _failure = std::strerror(error);
}

size_t CheckedFileOutput::read(void* buffer, size_t size) {
  const size_t got = pread(buffer, size, m_pos);
  m_pos += static_cast<int64_t>(got);
  return got;
}

size_t CheckedFileOutput::pread(void* buffer, size_t size, int64_t offset) {
  if (_fd < 0 || failed()) return 0;
  size_t done = 0;
  while (done < size) {
    const ssize_t got = ::pread(_fd, static_cast<char*>(buffer) + done, size - done, offset + static_cast<int64_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) fail(errno);
    // Zero is the end of the file: the caller gets a short count and no failure is kept.
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  return done;
}

size_t CheckedFileOutput::write(const void* buffer, size_t size) {
  const size_t written = pwrite(buffer, size, m_pos);
  m_pos += static_cast<int64_t>(written);
  return written;
}

size_t CheckedFileOutput::pwrite(const void* buffer, size_t size, int64_t offset) {
  if (_fd < 0 || failed()) return 0;
  size_t done = 0;
  while (done < size) {
    const ssize_t put =
        ::pwrite(_fd, static_cast<const char*>(buffer) + done, size - done, offset + static_cast<int64_t>(done));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      // A write of zero bytes sets no errno and could repeat for ever, so it counts as an I/O
      // error.
      fail(put < 0 ? errno : EIO);
      break;
    }
    done += static_cast<size_t>(put);
  }
  _size = std::max(_size, offset + static_cast<int64_t>(done));
  return done;
}

void CheckedFileOutput::close() {
  if (_fd >= 0 && ::close(_fd) != 0) fail(errno);
  // Lets finish() and the destructor follow an earlier close without closing the descriptor twice.
  _fd = -1;
  m_mode = Closed;
}

bool CheckedFileOutput::finish() {
  close();
  return !failed();
}

}  // namespace Tembra
