#pragma once

#include "Qv/Image/Box.h"
#include "Qv/Image/ChannelSet.h"
#include "Qv/Image/RefCountedFloatBuffer.h"

#include <cstddef>

namespace Qv::Image {

// Float pixels of a box for a set of channels, in one reference-counted buffer.
// Layout: planar (packed false) stores one whole channel after the other: component stride
// width*height, row stride width, column stride 1 (in floats). Packed stores the components of a pixel
// together: component stride 1, column stride nComps, row stride width*nComps. Rows run from y (bottom)
// to t-1. The buffer starts on a 64-byte boundary.
// Copies of a plane share the buffer; makeWritable gives a plane its own buffer when it has none or
// shares it, so writing never changes another plane's pixels.
class ImagePlane {
public:
  ImagePlane() = default;
  // nComps below 0 means the channel set's size. Throws std::invalid_argument for nComps smaller than
  // the number of channels, more than 4096 components, or a box wider or taller than the largest int.
  ImagePlane(const Box& bounds, bool packed, const ChannelSet& channels, int nComps = -1);

  const Box& bounds() const { return _bounds; }
  const ChannelSet& channels() const { return _channels; }
  bool packed() const { return _packed; }
  int nComps() const { return _nComps; }

  // Component index of a channel in this plane (its position in the set), or -1.
  int chanNo(Channel z) const { return _channels.indexOf(z); }

  std::ptrdiff_t colStride() const { return _packed ? _nComps : 1; }
  std::ptrdiff_t rowStride() const { return _packed ? std::ptrdiff_t(_bounds.w()) * _nComps : _bounds.w(); }
  std::ptrdiff_t chanStride() const {
    return _packed ? 1 : std::ptrdiff_t(_bounds.w()) * std::max(_bounds.h(), 0);
  }
  // Number of floats the plane holds.
  std::size_t sampleCount() const;

  // Gives the plane a buffer of its own (zero-filled when new; a copy when it was shared).
  // Throws std::bad_alloc when memory cannot be had.
  void makeWritable();
  // Gives the plane a new buffer of its own whose samples are unset, for a caller that writes every
  // sample before anything reads the plane (no pass to zero or copy the buffer first).
  // Throws std::bad_alloc when memory cannot be had.
  void makeWritableForOverwrite();
  bool isWritable() const;
  // The pixels for writing: null until makeWritable.
  float* writable();
  // The pixels for reading: null when the plane has no buffer.
  const float* readable() const;
  // Sample of pixel (x, y) and component index c. No bounds check: callers keep x, y in bounds() and
  // c in 0..nComps()-1.
  float at(int x, int y, int c) const { return readable()[offset(x, y, c)]; }
  float& writableAt(int x, int y, int c) { return writable()[offset(x, y, c)]; }
  std::ptrdiff_t offset(int x, int y, int c) const {
    return (y - _bounds.y()) * rowStride() + (x - _bounds.x()) * colStride() + c * chanStride();
  }

  // Writes value into every pixel of channel z (makes the plane writable first). A channel not in the
  // plane is ignored.
  void fillChannel(Channel z, float value);
  // The same by component index; an index out of range is ignored.
  void fillComponent(int c, float value);

  // The shared buffer (null when the plane has none). Its getBuffer() gives the counted memory handle.
  RefCountedFloatBuffer* memory() const { return _buffer.get(); }
  // Makes the plane use another plane's buffer; the layouts must match (same box, packing, component
  // count), else std::invalid_argument.
  void shareBufferOf(const ImagePlane& other);

private:
  Box _bounds;
  ChannelSet _channels;
  bool _packed = false;
  int _nComps = 0;
  RefCountedFloatBufferPtr _buffer;
};

} // namespace Qv::Image
