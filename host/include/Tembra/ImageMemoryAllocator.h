#pragma once

#include <Qv/Image/Memory.h>

#include <cstddef>
#include <limits>
#include <new>
#include <vector>

namespace Tembra {

// An allocator for standard containers that draws from the host's memory manager (Qv::Image::Memory): a block of
// a megabyte or more comes back from its pool with its pages mapped, so that an image of about the size of one
// just freed (the next frame read from a file) does not fault every page in again.
template <class T>
struct ImageMemoryAllocator {
  using value_type = T;

  ImageMemoryAllocator() noexcept = default;
  template <class U>
  ImageMemoryAllocator(const ImageMemoryAllocator<U>&) noexcept {}

  T* allocate(std::size_t count) {
    if (count > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(Qv::Image::Memory::allocate_void(count * sizeof(T)));
  }
  void deallocate(T* block, std::size_t count) noexcept { Qv::Image::Memory::deallocate_void(block, count * sizeof(T)); }

  template <class U>
  bool operator==(const ImageMemoryAllocator<U>&) const noexcept {
    return true;
  }
};

// The samples of an image in host memory.
using ImageSamples = std::vector<float, ImageMemoryAllocator<float>>;

}  // namespace Tembra
