#include "Qv/Image/Memory.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>

namespace Qv::Image {

namespace {
constexpr std::size_t kAlignment = 64;
// Each block starts with a header holding its size, so that usage can be counted on free.
constexpr std::size_t kHeader = kAlignment;
std::atomic<std::size_t> gUsage{0};
std::atomic<std::size_t> gLimit{0};
} // namespace

std::size_t Memory::_max_usage = std::size_t(8) << 30;

void* Memory::allocate_void(std::size_t bytes) {
  if (bytes > (std::size_t(1) << 46)) throw std::bad_alloc();
  // At least one aligned unit, so that a block of 0 bytes is a distinct, valid pointer too.
  const std::size_t total = kHeader + std::max<std::size_t>(1, (bytes + kAlignment - 1) / kAlignment) * kAlignment;
  const std::size_t limit = gLimit.load();
  std::size_t before = gUsage.fetch_add(total);
  if (limit != 0 && before + total > limit) {
    gUsage.fetch_sub(total);
    throw std::bad_alloc();
  }
  void* block = std::aligned_alloc(kAlignment, total);
  if (!block) {
    gUsage.fetch_sub(total);
    throw std::bad_alloc();
  }
  *static_cast<std::size_t*>(block) = total;
  return static_cast<char*>(block) + kHeader;
}

void Memory::deallocate_void(void* block, std::size_t) {
  if (!block) return;
  char* start = static_cast<char*>(block) - kHeader;
  gUsage.fetch_sub(*reinterpret_cast<std::size_t*>(start));
  std::free(start);
}

MemoryHolder::~MemoryHolder() = default;

std::size_t Memory::usage() { return gUsage.load(); }
void Memory::setLimit(std::size_t bytes) { gLimit.store(bytes); }
std::size_t Memory::limit() { return gLimit.load(); }

Memory::MemoryInfo Memory::info() { return {usage(), limit(), _max_usage}; }

} // namespace Qv::Image
