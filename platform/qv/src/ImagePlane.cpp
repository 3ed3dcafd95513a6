/*
 * Holds float samples for a box and a set of channels in a reference-counted buffer that planes
 * can share. Writing needs sole ownership: makeWritable allocates or copies when the buffer is
 * missing or shared, after which writable gives the pointer, while readable works on shared
 * buffers too. A new plane has no buffer until it is made writable or shares another's.
 */
#include "Qv/Image/ImagePlane.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace Qv::Image {

ImagePlane::ImagePlane(const Box& bounds, bool packed, const ChannelSet& channels, int nComps)
    : _bounds(bounds), _packed(packed) {
  // A plane holds concrete channels: an all-set becomes the channels that exist now.
  for (Channel c : channels.channels()) _channels.add(c);
  const int count = _channels.size();
  // A negative nComps means one component per channel; a larger count leaves extra components that
  // belong to no channel.
  _nComps = nComps < 0 ? count : nComps;
  if (_nComps < count) throw std::invalid_argument("ImagePlane: fewer components than channels");
  if (_nComps > 4096) throw std::invalid_argument("ImagePlane: too many components");
  // Widths and heights are ints everywhere (Box::w, Box::h): a box wider or taller than that is refused.
  constexpr std::int64_t kLargest = std::numeric_limits<int>::max();
  if (std::int64_t(bounds.r()) - bounds.x() > kLargest || std::int64_t(bounds.t()) - bounds.y() > kLargest)
    throw std::invalid_argument("ImagePlane: the box is too large");
  // An inverted box collapses to zero extent, so its width and height are not negative: x 5 with r
  // 2 becomes r 5.
  if (_bounds.empty()) _bounds.set(_bounds.x(), _bounds.y(), std::max(_bounds.x(), _bounds.r()), std::max(_bounds.y(), _bounds.t()));
}

std::size_t ImagePlane::sampleCount() const {
  if (_bounds.empty()) return 0;
  return std::size_t(_bounds.w()) * std::size_t(_bounds.h()) * std::size_t(_nComps);
}

void ImagePlane::makeWritable() {
  if (isWritable()) return;
  // At least one sample, so that even an empty plane gets a buffer and counts as writable.
  RefCountedFloatBufferPtr fresh(new RefCountedFloatBuffer(std::max<std::size_t>(sampleCount(), 1)));
  if (_buffer) std::memcpy(fresh->data(), _buffer->data(), sizeof(float) * std::min(_buffer->size(), fresh->size()));
  _buffer = std::move(fresh);
}

// Allocates even when the buffer is unshared. The old samples are dropped and the new ones are
// unset, so the caller must write each one before it is read.
void ImagePlane::makeWritableForOverwrite() {
  const std::size_t count = std::max<std::size_t>(sampleCount(), 1);
  _buffer.reset(new RefCountedFloatBuffer(count, RefCountedFloatBuffer::Contents::Unset));
}

bool ImagePlane::isWritable() const { return _buffer && _buffer->refCount() == 1; }

float* ImagePlane::writable() { return isWritable() ? _buffer->data() : nullptr; }

const float* ImagePlane::readable() const { return _buffer ? _buffer->data() : nullptr; }

void ImagePlane::fillChannel(Channel z, float value) { fillComponent(chanNo(z), value); }

void ImagePlane::fillComponent(int c, float value) {
  if (c < 0 || c >= _nComps || _bounds.empty()) return;
  makeWritable();
  float* base = _buffer->data() + std::ptrdiff_t(c) * chanStride();
  const std::ptrdiff_t cs = colStride();
  for (int y = 0; y < _bounds.h(); ++y) {
    float* row = base + std::ptrdiff_t(y) * rowStride();
    if (cs == 1)
      std::fill(row, row + _bounds.w(), value);
    else
      for (int x = 0; x < _bounds.w(); ++x) row[x * cs] = value;
  }
}

void ImagePlane::shareBufferOf(const ImagePlane& other) {
  if (!(other._bounds == _bounds) || other._packed != _packed || other._nComps != _nComps)
    throw std::invalid_argument("ImagePlane: cannot share the buffer of a plane of another layout");
  // While both hold the buffer neither plane is writable; the next makeWritable on one of them
  // copies.
  _buffer = other._buffer;
}

} // namespace Qv::Image
