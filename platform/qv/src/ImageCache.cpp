/*
 * Keeps files on disk under the hex form of a 64-bit hash, within a size bound. A writer announces
 * a file with add_file, asks filename for the temporary path and writes there itself; nothing
 * tells the cache when it is done. Instead has_file, add_file, open and the destructor call
 * settleLocked, which moves a temporary of exactly the announced size to its final name. The state
 * is guarded by _lock, and methods ending in Locked expect the caller to hold it.
 */
#include "Qv/Image/ImageCache.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace Qv::Image {

namespace fs = std::filesystem;

namespace {

// Eviction deletes by this test, so other files in the folder, and temporaries, whose names start
// with a dot, are left out of it.
bool IsKeyName(const std::string& name) {
  return name.size() == 16 && std::all_of(name.begin(), name.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// An empty variable counts as unset. The last resort carries the user id, so users sharing /tmp
// get separate folders.
std::string DefaultFolder() {
  if (const char* dir = std::getenv("TEMBRA_CACHE_DIR"); dir && *dir) return dir;
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg) return std::string(xdg) + "/tembra";
  if (const char* home = std::getenv("HOME"); home && *home) return std::string(home) + "/.cache/tembra";
  return "/tmp/tembra-cache-" + std::to_string(getuid());
}

} // namespace

Image_Cache::Reader::~Reader() { close(); }

std::size_t Image_Cache::Reader::read(void* buffer, std::size_t size) {
  return _file && size > 0 ? std::fread(buffer, 1, size, _file) : 0;
}

void Image_Cache::Reader::close() {
  if (_file) std::fclose(_file);
  _file = nullptr;
}

Image_Cache& Image_Cache::mainCache() {
  static Image_Cache cache;
  return cache;
}

Image_Cache::Image_Cache() = default;

Image_Cache::~Image_Cache() {
  std::lock_guard<std::mutex> guard(_lock);
  // Finished files are moved first; what is still pending afterwards is incomplete and is deleted.
  settleLocked();
  std::error_code ec;
  for (const auto& [key, pending] : _pending) fs::remove(pending.temporary, ec);
}

std::string Image_Cache::keyName(const Hash& key) {
  static const char* digits = "0123456789abcdef";
  std::string name(16, '0');
  std::uint64_t v = key.value();
  // Fills from the last digit backwards, so the name is zero-padded: 255 gives fourteen zeros and
  // ff.
  for (int i = 15; i >= 0; --i, v >>= 4) name[std::size_t(i)] = digits[v & 15];
  return name;
}

bool Image_Cache::setDirectory(const std::string& folder) {
  std::lock_guard<std::mutex> guard(_lock);
  _chosen = folder;
  _checked = false;
  _pending.clear();
  return usableLocked();
}

std::string Image_Cache::directory() const {
  std::lock_guard<std::mutex> guard(_lock);
  return _checked ? _folder : (_chosen.empty() ? DefaultFolder() : _chosen);
}

std::string Image_Cache::problem() const {
  std::lock_guard<std::mutex> guard(_lock);
  return const_cast<Image_Cache*>(this)->usableLocked() ? std::string() : _problem;
}

void Image_Cache::setSizeLimit(std::uint64_t bytes) {
  std::lock_guard<std::mutex> guard(_lock);
  _limit = bytes;
}

std::uint64_t Image_Cache::sizeLimit() const {
  std::lock_guard<std::mutex> guard(_lock);
  return _limit;
}

bool Image_Cache::usableLocked() {
  // The folder is tested once; the outcome, failure included, holds until setDirectory.
  if (_checked) return _problem.empty();
  _checked = true;
  _folder = _chosen.empty() ? DefaultFolder() : _chosen;
  _problem.clear();
  std::error_code ec;
  fs::create_directories(_folder, ec);
  if (ec || !fs::is_directory(_folder)) {
    _problem = "cache folder '" + _folder + "' cannot be made" + (ec ? ": " + ec.message() : std::string());
    return false;
  }
  if (access(_folder.c_str(), W_OK | X_OK) != 0) {
    _problem = "cache folder '" + _folder + "' is not writable";
    return false;
  }
  return true;
}

void Image_Cache::settleLocked() {
  for (auto it = _pending.begin(); it != _pending.end();) {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(it->second.temporary, ec);
    // Not there yet or still short: the writer has not finished, so the entry waits for a later
    // call.
    if (ec || size < it->second.bytes) {
      ++it;
      continue;
    }
    // The rename stays within one folder, so a complete file appears under its key in one step.
    if (size == it->second.bytes)
      fs::rename(it->second.temporary, fs::path(_folder) / keyName(Hash(it->first)), ec);
    else
      fs::remove(it->second.temporary, ec);  // more than announced: not a file of this cache
    it = _pending.erase(it);
  }
}

void Image_Cache::evictLocked(std::uint64_t incoming) {
  struct Entry {
    fs::path path;
    std::uintmax_t size;
    fs::file_time_type used;
  };
  std::vector<Entry> entries;
  std::uintmax_t total = 0;
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator(_folder, ec)) {
    std::error_code one;
    if (!e.is_regular_file(one) || !IsKeyName(e.path().filename().string())) continue;
    const std::uintmax_t size = e.file_size(one);
    const fs::file_time_type used = e.last_write_time(one);
    if (one) continue;
    entries.push_back({e.path(), size, used});
    total += size;
  }
  // Announced files count at full size, although the scan above skips their temporaries.
  for (const auto& [key, pending] : _pending) total += pending.bytes;
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.used < b.used; });
  for (const Entry& e : entries) {
    // Least recently used first, until the new file fits: with a limit of 100, files of 40, 30 and
    // 20 and 25 incoming, removing the 40 leaves 50 + 25 and the loop stops.
    if (total + incoming <= _limit) break;
    if (fs::remove(e.path, ec)) total -= e.size;
  }
}

bool Image_Cache::has_file(const Hash& key) {
  std::lock_guard<std::mutex> guard(_lock);
  if (!usableLocked()) return false;
  settleLocked();
  std::error_code ec;
  return fs::is_regular_file(fs::path(_folder) / keyName(key), ec);
}

void Image_Cache::add_file(const Hash& key, std::uint64_t bytes) {
  std::lock_guard<std::mutex> guard(_lock);
  if (!usableLocked()) return;
  settleLocked();
  std::error_code ec;
  // A second announcement of a key replaces the first and discards what was written for it.
  if (auto old = _pending.find(key.value()); old != _pending.end()) {
    fs::remove(old->second.temporary, ec);
    _pending.erase(old);
  }
  // A file larger than the whole bound is not kept (filename answers "" for it).
  if (bytes > _limit) return;
  evictLocked(bytes);
  Pending pending;
  // The process id and a serial number keep apart writers of one key in several processes or in
  // successive announcements.
  pending.temporary = (fs::path(_folder) / ("." + keyName(key) + ".tmp-" + std::to_string(getpid()) + "-" +
                                            std::to_string(++_serial)))
                          .string();
  pending.bytes = bytes;
  _pending[key.value()] = pending;
}

std::string Image_Cache::filename(const Hash& key) {
  std::lock_guard<std::mutex> guard(_lock);
  if (!usableLocked()) return {};
  auto it = _pending.find(key.value());
  return it == _pending.end() ? std::string() : it->second.temporary;
}

std::unique_ptr<Image_Cache::Reader> Image_Cache::open(const Hash& key, bool) {
  std::lock_guard<std::mutex> guard(_lock);
  if (!usableLocked()) return nullptr;
  settleLocked();
  const fs::path path = fs::path(_folder) / keyName(key);
  // The handle stays readable if the file is evicted later: on POSIX an open file outlives its
  // name.
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return nullptr;
  // Reading a file makes it the most recently used.
  std::error_code ec;
  fs::last_write_time(path, fs::file_time_type::clock::now(), ec);
  return std::make_unique<Reader>(file);
}

} // namespace Qv::Image
