#pragma once

#include "Qv/Image/Hash.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace Qv::Image {

// The host's disk image cache: files in one folder, each named only by its 64-bit key in 16 lower-case
// hex digits, within a size bound (the least recently used files go first).
//
// Writing a file for a key: announce it with its size (add_file), write exactly that many bytes to the
// path filename(key) gives, and close it. That path is a temporary name in the cache folder; the cache
// moves the file to its key's name only once it holds every announced byte, so a reader never sees a
// partial file. A reader (open) reads a file that is whole.
//
// The folder is, in this order: what setDirectory was given (`tembra --cache-dir`), the environment
// variable TEMBRA_CACHE_DIR, $XDG_CACHE_HOME/tembra, ~/.cache/tembra. A folder that cannot be made
// or written leaves the cache off: nothing is found, filename answers "" and problem() says why.
// Thread-safe.
class Image_Cache {
public:
  // Reads a cache file; closes it when destroyed.
  class Reader {
  public:
    explicit Reader(std::FILE* file) : _file(file) {}
    ~Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;
    // Reads up to size bytes into buffer; answers the number of bytes read.
    std::size_t read(void* buffer, std::size_t size);
    void close();

  private:
    std::FILE* _file;
  };

  static Image_Cache& mainCache();

  Image_Cache();
  ~Image_Cache();
  Image_Cache(const Image_Cache&) = delete;
  Image_Cache& operator=(const Image_Cache&) = delete;

  // Sets the folder (made when missing); an empty text takes the default again. Answers whether the
  // folder can be used (problem() says why not).
  bool setDirectory(const std::string& folder);
  std::string directory() const;
  // Why the cache is off ("" when it is usable).
  std::string problem() const;
  // The size bound in bytes (default 4 GiB; `tembra --cache-size`, TEMBRA_CACHE_SIZE); files beyond it
  // are removed, least recently used first.
  void setSizeLimit(std::uint64_t bytes);
  std::uint64_t sizeLimit() const;

  // Whether a whole file exists for key.
  bool has_file(const Hash& key);
  // Announces a file of that many bytes for key, making room for it within the size bound. A file
  // larger than the bound is not announced (the cache does not keep it).
  void add_file(const Hash& key, std::uint64_t bytes);
  // The path to write the announced file of key to ("" when the cache is off or nothing was announced).
  std::string filename(const Hash& key);
  // A reader of key's file, or null when there is none. The second argument is accepted for callers
  // that pass it (a cache of this host never decompresses).
  std::unique_ptr<Reader> open(const Hash& key, bool = false);

  // The final file name of a key: 16 hex digits.
  static std::string keyName(const Hash& key);

private:
  struct Pending {
    std::string temporary;
    std::uint64_t bytes = 0;
  };
  bool usableLocked();
  void settleLocked();
  void evictLocked(std::uint64_t incoming);

  mutable std::mutex _lock;
  std::string _chosen;
  std::string _folder;
  std::string _problem;
  bool _checked = false;
  std::uint64_t _limit = std::uint64_t(4) << 30;
  std::map<std::uint64_t, Pending> _pending;
  unsigned _serial = 0;
};

} // namespace Qv::Image
