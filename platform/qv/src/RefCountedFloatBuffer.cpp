#include "Qv/Image/RefCountedFloatBuffer.h"

#include "Qv/Image/Memory.h"

#include <cstring>
#include <new>

namespace Qv::Image {

namespace {
float* allocateFloats(std::size_t floatCount, RefCountedFloatBuffer::Contents contents) {
  if (floatCount > (std::size_t(1) << 44)) throw std::bad_alloc();
  auto* data = static_cast<float*>(Memory::allocate_void(floatCount * sizeof(float)));
  if (contents == RefCountedFloatBuffer::Contents::Zeros) std::memset(data, 0, floatCount * sizeof(float));
  return data;
}
} // namespace

RefCountedFloatBuffer::RefCountedFloatBuffer(std::size_t floatCount, Contents contents)
    : RefCountedFloatBuffer(allocateFloats(floatCount, contents), floatCount) {}

RefCountedFloatBuffer::RefCountedFloatBuffer(float* data, std::size_t floatCount)
    : MemoryHandle(data, floatCount * sizeof(float), std::int32_t(kAlignment)), _data(data), _size(floatCount) {}

RefCountedFloatBuffer::~RefCountedFloatBuffer() { Memory::deallocate_void(_data, _size * sizeof(float)); }

} // namespace Qv::Image
