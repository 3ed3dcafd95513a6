#include "Qv/Image/RefCountedFloatBuffer.h"

#include "Qv/Image/Memory.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <cstring>
#include <new>

namespace Qv::Image {

namespace {
// Buffers from this many floats on are zeroed from all worker threads: the first touch of their fresh pages
// costs far more than the writing, and the kernel serves page faults of several threads at once.
constexpr std::size_t kParallelZeroFloats = std::size_t(1) << 20;
constexpr std::size_t kZeroChunkFloats = std::size_t(1) << 18;

float* allocateFloats(std::size_t floatCount, RefCountedFloatBuffer::Contents contents) {
  if (floatCount > (std::size_t(1) << 44)) throw std::bad_alloc();
  auto* data = static_cast<float*>(Memory::allocate_void(floatCount * sizeof(float)));
  if (contents == RefCountedFloatBuffer::Contents::Unset) return data;
  if (floatCount < kParallelZeroFloats) {
    std::memset(data, 0, floatCount * sizeof(float));
    return data;
  }
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, floatCount, kZeroChunkFloats),
                    [data](const tbb::blocked_range<std::size_t>& r) {
                      std::memset(data + r.begin(), 0, (r.end() - r.begin()) * sizeof(float));
                    });
  return data;
}
} // namespace

RefCountedFloatBuffer::RefCountedFloatBuffer(std::size_t floatCount, Contents contents)
    : RefCountedFloatBuffer(allocateFloats(floatCount, contents), floatCount) {}

RefCountedFloatBuffer::RefCountedFloatBuffer(float* data, std::size_t floatCount)
    : MemoryHandle(data, floatCount * sizeof(float), std::int32_t(kAlignment)), _data(data), _size(floatCount) {}

RefCountedFloatBuffer::~RefCountedFloatBuffer() { Memory::deallocate_void(_data, _size * sizeof(float)); }

} // namespace Qv::Image
