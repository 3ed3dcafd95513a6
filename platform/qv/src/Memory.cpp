#include "Qv/Image/Memory.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>
#include <vector>

namespace Qv::Image {

namespace {
constexpr std::size_t kAlignment = 64;
// Each block starts with a header holding its size, so that usage can be counted on free.
constexpr std::size_t kHeader = kAlignment;
std::atomic<std::size_t> gUsage{0};
std::atomic<std::size_t> gLimit{0};

// Freed blocks of at least kPooledBytes wait in a pool for the next request of about their size, so that the
// planes and scratch images of the next frame reuse memory whose pages are already mapped (touching a fresh
// page costs far more than writing it). A block serves a request of up to 1/8 less than its size. The pool
// holds at most a fraction of the host's cache bound and gives its oldest blocks back first; any allocation
// the system refuses gives it all back and tries once more.
constexpr std::size_t kPooledBytes = std::size_t(1) << 20;

class BlockPool {
public:
  // A pooled block of total bytes or a little more, or null.
  void* take(std::size_t wanted, std::size_t& taken) {
    std::lock_guard<std::mutex> lock(_mutex);
    std::size_t best = _blocks.size();
    for (std::size_t i = 0; i < _blocks.size(); ++i) {
      const std::size_t size = _blocks[i].total;
      if (size >= wanted && size - wanted <= wanted / 8 && (best == _blocks.size() || size < _blocks[best].total)) {
        best = i;
      }
    }
    if (best == _blocks.size()) return nullptr;
    void* block = _blocks[best].block;
    taken = _blocks[best].total;
    _bytes -= taken;
    _blocks.erase(_blocks.begin() + static_cast<std::ptrdiff_t>(best));
    return block;
  }

  // Keeps the block when it fits under capacity (after the oldest blocks are given back); false otherwise.
  bool keep(void* block, std::size_t total, std::size_t capacity) {
    if (total < kPooledBytes || total > capacity) return false;
    std::vector<void*> released;
    {
      std::lock_guard<std::mutex> lock(_mutex);
      while (_bytes + total > capacity && !_blocks.empty()) {
        released.push_back(_blocks.front().block);
        _bytes -= _blocks.front().total;
        _blocks.erase(_blocks.begin());
      }
      _blocks.push_back({block, total});
      _bytes += total;
    }
    for (void* old : released) std::free(old);
    return true;
  }

  std::size_t release() {
    std::vector<Block> blocks;
    {
      std::lock_guard<std::mutex> lock(_mutex);
      blocks.swap(_blocks);
      _bytes = 0;
    }
    std::size_t freed = 0;
    for (const Block& b : blocks) {
      freed += b.total;
      std::free(b.block);
    }
    return freed;
  }

  std::size_t bytes() {
    std::lock_guard<std::mutex> lock(_mutex);
    return _bytes;
  }

private:
  struct Block {
    void* block;
    std::size_t total;
  };
  std::mutex _mutex;
  std::vector<Block> _blocks; // oldest first
  std::size_t _bytes = 0;
};

BlockPool& Pool() {
  static BlockPool* pool = new BlockPool; // outlives every static that frees image memory at exit
  return *pool;
}

std::size_t PoolCapacity() { return std::min<std::size_t>(std::size_t(1) << 30, Memory::_max_usage / 8); }

// Counts total bytes as used unless that passes the limit.
bool Reserve(std::size_t total) {
  const std::size_t limit = gLimit.load();
  const std::size_t before = gUsage.fetch_add(total);
  if (limit != 0 && before + total > limit) {
    gUsage.fetch_sub(total);
    return false;
  }
  return true;
}
} // namespace

std::size_t Memory::_max_usage = std::size_t(8) << 30;

void* Memory::allocate_void(std::size_t bytes) {
  if (bytes > (std::size_t(1) << 46)) throw std::bad_alloc();
  // At least one aligned unit, so that a block of 0 bytes is a distinct, valid pointer too.
  const std::size_t wanted = kHeader + std::max<std::size_t>(1, (bytes + kAlignment - 1) / kAlignment) * kAlignment;
  std::size_t total = wanted; // a pooled block may be a little larger
  void* block = wanted >= kPooledBytes ? Pool().take(wanted, total) : nullptr;
  if (block && !Reserve(total)) {
    // Under a limit, a block of just the size asked for may still fit.
    if (!Pool().keep(block, total, PoolCapacity())) std::free(block);
    block = nullptr;
    total = wanted;
  }
  if (!block) {
    if (!Reserve(total)) throw std::bad_alloc();
    block = std::aligned_alloc(kAlignment, total);
    if (!block && Pool().release() > 0) block = std::aligned_alloc(kAlignment, total);
    if (!block) {
      gUsage.fetch_sub(total);
      throw std::bad_alloc();
    }
  }
  *static_cast<std::size_t*>(block) = total;
  return static_cast<char*>(block) + kHeader;
}

void Memory::deallocate_void(void* block, std::size_t) {
  if (!block) return;
  char* start = static_cast<char*>(block) - kHeader;
  const std::size_t total = *reinterpret_cast<std::size_t*>(start);
  gUsage.fetch_sub(total);
  if (!Pool().keep(start, total, PoolCapacity())) std::free(start);
}

std::size_t Memory::pooled() { return Pool().bytes(); }
std::size_t Memory::releasePool() { return Pool().release(); }

MemoryHolder::~MemoryHolder() = default;

std::size_t Memory::usage() { return gUsage.load(); }
void Memory::setLimit(std::size_t bytes) { gLimit.store(bytes); }
std::size_t Memory::limit() { return gLimit.load(); }

Memory::MemoryInfo Memory::info() { return {usage(), limit(), _max_usage}; }

} // namespace Qv::Image
