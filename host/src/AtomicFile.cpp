#include "Tembra/AtomicFile.h"

#include "Tembra/HostError.h"

#include <atomic>
#include <filesystem>
#include <mutex>
#include <set>
#include <system_error>
#include <unistd.h>

namespace Tembra {
namespace {

namespace fs = std::filesystem;

// The temporary files of the AtomicFiles alive and not committed.
struct UnfinishedFiles {
  std::mutex lock;
  std::set<std::string> paths;
};

UnfinishedFiles& Unfinished() {
  static UnfinishedFiles* files = new UnfinishedFiles;  // never destroyed: used until the process ends
  return *files;
}

// Longest part of the target's name kept in the temporary name, so that a target name near the
// file system's limit (255 bytes) still gets a temporary name within it.
constexpr size_t kKeptNameBytes = 200;

std::string TemporaryPathFor(const fs::path& target) {
  static std::atomic<unsigned> counter{0};
  std::string name(1, '.');
  name += target.filename().string().substr(0, kKeptNameBytes);
  name += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
  return (target.parent_path() / name).string();
}

}  // namespace

AtomicFile::AtomicFile(std::string target) : _target(std::move(target)) {
  const fs::path path(_target);
  if (path.has_parent_path()) {
    std::error_code status;
    fs::create_directories(path.parent_path(), status);
    if (status) {
      throw HostError("cannot write '" + _target + "': cannot create its folder (" + status.message() + ")");
    }
  }
  _temporary = TemporaryPathFor(path);
  UnfinishedFiles& files = Unfinished();
  std::lock_guard<std::mutex> guard(files.lock);
  files.paths.insert(_temporary);
}

AtomicFile::~AtomicFile() {
  UnfinishedFiles& files = Unfinished();
  std::lock_guard<std::mutex> guard(files.lock);
  files.paths.erase(_temporary);
  if (!_committed) ::unlink(_temporary.c_str());
}

void AtomicFile::commit() {
  std::error_code status;
  fs::rename(_temporary, _target, status);
  if (status) {
    throw HostError("cannot write '" + _target + "': cannot move the finished file into place (" +
                    status.message() + ")");
  }
  _committed = true;
  UnfinishedFiles& files = Unfinished();
  std::lock_guard<std::mutex> guard(files.lock);
  files.paths.erase(_temporary);
}

void RemoveUnfinishedFiles() noexcept {
  UnfinishedFiles& files = Unfinished();
  std::lock_guard<std::mutex> guard(files.lock);
  for (const std::string& path : files.paths) ::unlink(path.c_str());
}

}  // namespace Tembra
