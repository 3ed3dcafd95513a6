#pragma once

#include "core/zkMemoryHandle.h"

#include <boost/intrusive_ptr.hpp>

#include <cstddef>

namespace Qv::Image {

// The pixel storage of image planes: a float array from the host's memory manager
// (Memory::allocate_void), aligned to 64 bytes, counted by the intrusive reference count of the core
// services. The buffer is its own memory handle: getBuffer() hands out a counted
// Zelkor::Device::MemoryHandle of the pixels, so framework images share them without a copy and keep
// them alive after every plane that used them is gone.
class RefCountedFloatBuffer : public Zelkor::Device::MemoryHandle {
public:
  // What a new buffer holds: zeros, or whatever the memory held (for a caller that writes every sample
  // before anything reads it, which saves a pass over the whole buffer).
  enum class Contents { Zeros, Unset };

  // Throws std::bad_alloc when the memory cannot be had (or the test limit is reached).
  explicit RefCountedFloatBuffer(std::size_t floatCount, Contents contents = Contents::Zeros);
  ~RefCountedFloatBuffer() override;

  float* data() { return _data; }
  const float* data() const { return _data; }
  std::size_t size() const { return _size; }

  // A new counted reference to this buffer as a memory handle.
  Zelkor::Device::MemoryHandlePtr getBuffer() { return Zelkor::Device::MemoryHandlePtr(this); }

  static constexpr std::size_t kAlignment = 64;

private:
  RefCountedFloatBuffer(float* data, std::size_t floatCount);

  float* _data;
  std::size_t _size;
};

using RefCountedFloatBufferPtr = boost::intrusive_ptr<RefCountedFloatBuffer>;

} // namespace Qv::Image
