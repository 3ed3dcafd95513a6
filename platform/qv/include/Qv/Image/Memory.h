#pragma once

#include <cstddef>
#include <cstdint>

namespace Qv::Image {

// The host's memory manager for image memory. Blocks are aligned to 64 bytes. Freed blocks of a megabyte or
// more wait in a bounded pool for the next request of about their size (the next frame's planes and scratch
// images), so that their pages need not be mapped afresh; the pool gives them back when the system refuses
// an allocation, or on releasePool.
class Memory {
public:
  // Upper bound in bytes for the host's caches (informational; nothing is evicted by it).
  static std::size_t _max_usage;

  // A block of at least bytes (0 gives a valid minimal block). Throws std::bad_alloc when the memory
  // cannot be had or the test limit would be passed. Thread-safe.
  static void* allocate_void(std::size_t bytes);
  // Frees a block of allocate_void (null is ignored); bytes is informational (0 allowed).
  static void deallocate_void(void* block, std::size_t bytes = 0);

  // Bytes allocated now through allocate_void (pooled blocks not counted).
  static std::size_t usage();
  // Bytes of freed blocks waiting in the pool.
  static std::size_t pooled();
  // Gives every pooled block back to the system; answers the bytes given back.
  static std::size_t releasePool();
  // Test hook: allocations that would take usage above limit fail with std::bad_alloc. 0: no limit.
  static void setLimit(std::size_t bytes);
  static std::size_t limit();

  struct MemoryInfo {
    std::size_t usage = 0;
    std::size_t limit = 0;
    std::size_t maxUsage = 0;
  };
  static MemoryInfo info();
};

// Memory one node holds for its own purposes (for example a cache), reported to the host.
// The host may ask the holder to free what it can when memory is short.
class MemoryHolder {
public:
  virtual ~MemoryHolder();
  // Frees what the holder can; answers the bytes freed. Default: nothing.
  virtual std::size_t memoryFree(std::size_t) { return 0; }
  // Bytes held now.
  virtual std::size_t memoryUsage() const = 0;
};

} // namespace Qv::Image
