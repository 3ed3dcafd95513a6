#pragma once

#include <OpenImageIO/filesystem.h>

#include <string>

namespace Tembra {

// The file an image writer writes through (its IOProxy), checking every write and the close: the
// first failure (a full disk, a file-size limit, an I/O error) is kept and every later write refused,
// so that a writer that does not check its own writes cannot leave a short file that looks whole.
class CheckedFileOutput final : public OIIO::Filesystem::IOProxy {
public:
  // Creates or truncates the file; failed() tells whether that worked.
  explicit CheckedFileOutput(const std::string& path);
  ~CheckedFileOutput() override;
  CheckedFileOutput(const CheckedFileOutput&) = delete;
  CheckedFileOutput& operator=(const CheckedFileOutput&) = delete;

  const char* proxytype() const override { return "checked-file"; }
  size_t read(void* buffer, size_t size) override;
  size_t pread(void* buffer, size_t size, int64_t offset) override;
  size_t write(const void* buffer, size_t size) override;
  size_t pwrite(const void* buffer, size_t size, int64_t offset) override;
  size_t size() const override { return static_cast<size_t>(_size); }
  void close() override;

  // Closes the file (if open) and answers whether anything failed since it was created.
  bool finish();
  bool failed() const { return !_failure.empty(); }
  // The first failure, as the system words it ("File too large").
  const std::string& failure() const { return _failure; }

private:
  void fail(int error);

  int _fd = -1;
  int64_t _size = 0;
  std::string _failure;
};

}  // namespace Tembra
