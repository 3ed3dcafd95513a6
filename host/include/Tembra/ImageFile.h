#pragma once

#include "Tembra/ImageMemoryAllocator.h"

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace Tembra {

// A box of pixels in host coordinates: y counts upward from the bottom row of the format,
// r and t are exclusive. Pixel (x, y) has its centre at (x + 0.5, y + 0.5).
struct PixelBox {
  int x = 0;
  int y = 0;
  int r = 0;
  int t = 0;

  int width() const { return r - x; }
  int height() const { return t - y; }
  bool empty() const { return r <= x || t <= y; }
  bool operator==(const PixelBox&) const = default;
};

// What an image file holds, without its pixels: format, data window and channels (host names).
struct ImageLayout {
  int formatWidth = 0;   // the display window, in pixels
  int formatHeight = 0;
  double pixelAspect = 1.0;
  PixelBox box;          // the data window, inside or overlapping the format
  std::vector<std::string> channels;

  // Index of a channel in `channels`, or -1 when the image has no such channel.
  int channelIndex(std::string_view hostChannel) const;
  bool operator==(const ImageLayout&) const = default;
};

// An image held in memory as it goes to or comes from a file.
//
// The samples are 32-bit floats, interleaved by channel, in rows from the bottom of the box to its
// top (y up): the sample of channel c at pixel (x, y) is
//   pixels[((y - box.y) * box.width() + (x - box.x)) * channels.size() + c].
// Channels carry host names ("rgba.red", "disparityL.x", "mask_occlusion.alpha"). The samples come from the
// host's memory manager, so that the next frame of a sequence reuses the pages of the last one.
struct ImageBuffer : ImageLayout {
  ImageSamples pixels;

  // An image of the given format whose data window is the whole format, all samples 0.
  static ImageBuffer Make(int width, int height, std::vector<std::string> channels);

  size_t pixelOffset(int x, int y) const {
    return (static_cast<size_t>(y - box.y) * static_cast<size_t>(box.width()) +
            static_cast<size_t>(x - box.x)) * channels.size();
  }
  float* pixel(int x, int y) { return pixels.data() + pixelOffset(x, y); }
  const float* pixel(int x, int y) const { return pixels.data() + pixelOffset(x, y); }
};

// How a file is written. `dataType` is "float" or "half" for EXR, "uint8" or "uint16" for PNG,
// "uint8", "uint16" or "float" for TIFF; empty picks "float" for EXR and "uint8" otherwise.
// `compression` is passed to the file format as it is (empty: the format's default); for EXR it must be
// one of OpenEXR's names ("none", "rle", "zips", "zip", "piz", "pxr24", "b44", "b44a", "dwaa", "dwab"),
// optionally with ":LEVEL".
struct WriteOptions {
  std::string dataType;
  std::string compression;
};

// The file formats the host reads and writes, known by the file name's extension.
enum class ImageFileKind { Exr, Png, Tiff };

// The kind of file a path names (".exr", ".png", ".tif", ".tiff", any case), or a HostError
// naming the path when the extension is none of these.
ImageFileKind ImageFileKindOf(const std::string& path);

// Checks that a file can be written with the options: its extension is known, its format stores the
// data type and, for EXR, the compression is known. Throws HostError naming the file otherwise (as
// WriteImageFile would).
void CheckWriteOptions(const std::string& path, const WriteOptions& options);

// Reads the first image of an EXR, PNG or TIFF file, flipped to y up. File channels get host names
// (ChannelNames.h); a grey channel "Y" without red, green and blue becomes rgba.red, rgba.green and
// rgba.blue. Integer samples are scaled to 0-1. Throws HostError naming the file when it is missing,
// unreadable, truncated or corrupt.
ImageBuffer ReadImageFile(const std::string& path);

// The layout ReadImageFile would give, from the file's header alone. Throws as ReadImageFile.
ImageLayout ReadImageLayout(const std::string& path);

// What a file's header says beyond the layout, as texts for a node's metadata: the file format
// ("format": "openexr", "png", "tiff"), the stored pixel type ("pixel_type": "half", "float", "uint8",
// ...), the file's size in bytes ("file_size") and every attribute the file carries, under its own name
// ("compression", "PixelAspectRatio", "Software", "oiio:ColorSpace", ...).
struct ImageHeader {
  ImageLayout layout;
  std::map<std::string, std::string> attributes;
};

// The header of a file. Throws as ReadImageFile.
ImageHeader ReadImageHeader(const std::string& path);

// Writes every channel of `image` to `path`, atomically: the file is written under a temporary name
// in the same folder and renamed over `path` only once complete, so a failure never leaves a
// partial file (nor the temporary one). Missing folders are created.
// EXR keeps every channel under its file name (ChannelNames.h) and the data window. PNG and TIFF
// hold colour only: they get red, green and blue (zero where the image lacks one) and alpha when the
// image has it, over the whole format (zero outside the data window); another channel is an error.
// For integer types values are clamped to 0-1 and NaN is written as 0.
// Every write and the close are checked (a full disk or a file-size limit is a failure). PNG and TIFF
// are written row by row, EXR in blocks of 256 rows, and `stopped` (when given) is asked
// between rows or blocks: true stops the write.
// Throws HostError naming the file on any failure and when stopped.
void WriteImageFile(const std::string& path, const ImageBuffer& image, const WriteOptions& options = {},
                    const std::function<bool()>& stopped = {});

}  // namespace Tembra
