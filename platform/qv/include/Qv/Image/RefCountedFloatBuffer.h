#pragma once

#include <cstddef>

namespace Qv::Image {

// The pixel storage of image planes: a zero-filled float array from the host's memory manager
// (Memory::allocate_void), aligned to 64 bytes. Shared by planes through std::shared_ptr.
class RefCountedFloatBuffer {
public:
  // Throws std::bad_alloc when the memory cannot be had (or the test limit is reached).
  explicit RefCountedFloatBuffer(std::size_t floatCount);
  ~RefCountedFloatBuffer();
  RefCountedFloatBuffer(const RefCountedFloatBuffer&) = delete;
  RefCountedFloatBuffer& operator=(const RefCountedFloatBuffer&) = delete;

  float* data() { return _data; }
  const float* data() const { return _data; }
  std::size_t size() const { return _size; }

  static constexpr std::size_t kAlignment = 64;

private:
  float* _data = nullptr;
  std::size_t _size = 0;
};

} // namespace Qv::Image
