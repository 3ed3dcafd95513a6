#include "Tembra/ImageFile.h"

#include "CheckedFileOutput.h"
#include "Tembra/AtomicFile.h"
#include "Tembra/ChannelNames.h"
#include "Tembra/HostError.h"

#include <Qv/Image/Memory.h>

#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

namespace Tembra {
namespace {

namespace fs = std::filesystem;

// Rows an EXR file is written in at a time (see WriteImageFile).
constexpr int kExrBlockRows = 256;

// Upper bound of the samples of one image (16 GiB of floats): a larger header is corrupt.
constexpr size_t kMaxSamples = size_t{1} << 32;

// Scratch floats from the host's memory manager: a block of a megabyte or more comes back from its pool with
// its pages mapped, where a fresh allocation would fault every page in again for every file.
class ScratchFloats {
public:
  explicit ScratchFloats(size_t count)
      : _bytes(count * sizeof(float)), _data(static_cast<float*>(Qv::Image::Memory::allocate_void(_bytes))) {}
  ~ScratchFloats() { Qv::Image::Memory::deallocate_void(_data, _bytes); }
  ScratchFloats(const ScratchFloats&) = delete;
  ScratchFloats& operator=(const ScratchFloats&) = delete;
  float* data() const { return _data; }

private:
  size_t _bytes;
  float* _data;
};

std::string Lowercase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::string Quoted(const std::string& path) { return "'" + path + "'"; }

// OpenImageIO's pending error text of a reader or writer, on one line.
template <typename IO>
std::string Reason(IO& io) {
  std::string text = io.geterror();
  if (text.empty()) text = OIIO::geterror();
  std::replace(text.begin(), text.end(), '\n', ' ');
  return text.empty() ? "unknown error" : text;
}

size_t CheckedSampleCount(int width, int height, size_t channels, const std::string& what) {
  if (width <= 0 || height <= 0 || channels == 0) {
    throw HostError(what + " has an empty or invalid size (" + std::to_string(width) + "x" +
                    std::to_string(height) + ", " + std::to_string(channels) + " channels)");
  }
  size_t samples = static_cast<size_t>(width) * static_cast<size_t>(height);
  if (samples > kMaxSamples / channels) {
    throw HostError(what + " is too large (" + std::to_string(width) + "x" + std::to_string(height) +
                    ", " + std::to_string(channels) + " channels)");
  }
  return samples * channels;
}

// For each channel of the layout, the file channel it is read from. A grey channel ("Y") without
// red, green and blue fills all three.
struct FileChannels {
  ImageLayout layout;
  std::vector<int> source;
};

// Opens a file for reading, with clear errors for what is not a readable image.
std::unique_ptr<OIIO::ImageInput> OpenImage(const std::string& path) {
  std::error_code status;
  if (!fs::exists(path, status)) throw HostError("image file " + Quoted(path) + " does not exist");
  if (fs::is_directory(path, status)) throw HostError("image file " + Quoted(path) + " is a folder");
  auto input = OIIO::ImageInput::open(path);
  if (!input) {
    std::string reason = OIIO::geterror();
    std::replace(reason.begin(), reason.end(), '\n', ' ');
    throw HostError("cannot read image file " + Quoted(path) + ": " + reason);
  }
  return input;
}

FileChannels LayoutOf(const OIIO::ImageSpec& spec, const std::string& path) {
  const std::string what = "image file " + Quoted(path);
  CheckedSampleCount(spec.width, spec.height, static_cast<size_t>(std::max(spec.nchannels, 0)), what);
  if (spec.depth > 1) throw HostError(what + " is a volume image, which the host does not read");
  if (spec.deep) throw HostError(what + " holds deep samples, which the host does not read");
  if (spec.full_width <= 0 || spec.full_height <= 0) throw HostError(what + " has an empty display window");

  FileChannels result;
  ImageLayout& layout = result.layout;
  layout.formatWidth = spec.full_width;
  layout.formatHeight = spec.full_height;
  float aspect = spec.get_float_attribute("PixelAspectRatio", 1.0f);
  layout.pixelAspect = std::isfinite(aspect) && aspect > 0.0f ? aspect : 1.0;
  layout.box.x = spec.x - spec.full_x;
  layout.box.r = layout.box.x + spec.width;
  layout.box.t = spec.full_height - (spec.y - spec.full_y);
  layout.box.y = layout.box.t - spec.height;

  std::vector<std::string> names;
  int grey = -1;
  bool hasColour = false;
  for (int c = 0; c < spec.nchannels; ++c) {
    const std::string& fileName = spec.channel_name(c);
    if (fileName == "Y") grey = c;
    names.push_back(HostChannelName(fileName));
    hasColour = hasColour || (IsColourChannel(names.back()) && names.back() != "rgba.alpha");
  }
  if (grey >= 0 && !hasColour) {
    for (const char* colour : {"rgba.red", "rgba.green", "rgba.blue"}) {
      layout.channels.push_back(colour);
      result.source.push_back(grey);
    }
  }
  for (int c = 0; c < spec.nchannels; ++c) {
    if (c == grey && !hasColour) continue;
    if (layout.channelIndex(names[static_cast<size_t>(c)]) >= 0) {
      throw HostError(what + " holds the channel '" + names[static_cast<size_t>(c)] + "' twice");
    }
    layout.channels.push_back(names[static_cast<size_t>(c)]);
    result.source.push_back(c);
  }
  return result;
}

OIIO::TypeDesc OutputType(ImageFileKind kind, const std::string& dataType, const std::string& path) {
  std::string type = dataType.empty() ? (kind == ImageFileKind::Exr ? "float" : "uint8") : dataType;
  bool allowed = false;
  switch (kind) {
    case ImageFileKind::Exr: allowed = type == "float" || type == "half"; break;
    case ImageFileKind::Png: allowed = type == "uint8" || type == "uint16"; break;
    case ImageFileKind::Tiff: allowed = type == "uint8" || type == "uint16" || type == "float"; break;
  }
  if (!allowed) {
    throw HostError("cannot write " + Quoted(path) + ": data type '" + type +
                    "' is not available for this file format (EXR: float, half; PNG: uint8, "
                    "uint16; TIFF: uint8, uint16, float)");
  }
  return OIIO::TypeDesc(type.c_str());
}

// An EXR compression: one of OpenEXR's names, optionally with ":LEVEL" ("zip", "dwaa:45"). The EXR
// writer quietly takes its default for a name it does not know, so a typo is caught here.
void CheckExrCompression(const std::string& compression, const std::string& path) {
  static constexpr const char* kNames[] = {"none", "rle", "zips", "zip", "piz", "pxr24", "b44", "b44a", "dwaa", "dwab"};
  const size_t colon = compression.find(':');
  const std::string name = compression.substr(0, colon);
  const std::string level = colon == std::string::npos ? "" : compression.substr(colon + 1);
  const bool known = std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames);
  const bool levelOk = colon == std::string::npos ||
                       (!level.empty() && level.size() <= 3 &&
                        std::all_of(level.begin(), level.end(), [](unsigned char c) { return std::isdigit(c); }));
  if (!known || !levelOk) {
    throw HostError("cannot write " + Quoted(path) + ": the EXR compression '" + compression +
                    "' is none of none, rle, zips, zip, piz, pxr24, b44, b44a, dwaa, dwab (with an optional "
                    ":LEVEL, such as dwaa:45)");
  }
}

// The rows of a colour-only file (PNG, TIFF): RGB or RGBA over the whole format, made one at a time
// (a format may be far larger than the image in it), clamped to 0-1 with NaN as 0 when the file stores
// integers.
class ColourRows {
public:
  ColourRows(const ImageBuffer& image, bool integer, const std::string& path) : _image(image), _integer(integer) {
    for (size_t c = 0; c < image.channels.size(); ++c) {
      const int colour = ColourChannelIndex(image.channels[c]);
      if (colour < 0) {
        throw HostError("cannot write " + Quoted(path) + ": PNG and TIFF files hold only the channels "
                        "rgba.red, rgba.green, rgba.blue and rgba.alpha, not '" + image.channels[c] +
                        "' (write it to an EXR file)");
      }
      _source[colour] = static_cast<int>(c);
    }
    _channelCount = _source[3] >= 0 ? 4 : 3;
    CheckedSampleCount(image.formatWidth, 1, static_cast<size_t>(_channelCount), "image for " + Quoted(path));
    _row.resize(static_cast<size_t>(image.formatWidth) * static_cast<size_t>(_channelCount));
  }

  int channelCount() const { return _channelCount; }

  // The file's row `fileRow` (counted from the top).
  const float* row(int fileRow) {
    std::fill(_row.begin(), _row.end(), 0.0f);
    const int y = _image.formatHeight - 1 - fileRow;
    if (y < std::max(_image.box.y, 0) || y >= _image.box.t) return _row.data();
    const int right = std::min(_image.box.r, _image.formatWidth);
    for (int x = std::max(_image.box.x, 0); x < right; ++x) {
      const float* in = _image.pixel(x, y);
      float* out = _row.data() + static_cast<size_t>(x) * static_cast<size_t>(_channelCount);
      for (int c = 0; c < _channelCount; ++c) {
        float value = _source[c] >= 0 ? in[_source[c]] : 0.0f;
        if (_integer) value = std::isnan(value) ? 0.0f : std::clamp(value, 0.0f, 1.0f);
        out[c] = value;
      }
    }
    return _row.data();
  }

private:
  const ImageBuffer& _image;
  bool _integer;
  int _source[4] = {-1, -1, -1, -1};
  int _channelCount = 3;
  std::vector<float> _row;
};

}  // namespace

ImageBuffer ImageBuffer::Make(int width, int height, std::vector<std::string> channels) {
  ImageBuffer image;
  size_t samples = CheckedSampleCount(width, height, channels.size(), "image");
  image.formatWidth = width;
  image.formatHeight = height;
  image.box = {0, 0, width, height};
  image.channels = std::move(channels);
  image.pixels.assign(samples, 0.0f);
  return image;
}

int ImageLayout::channelIndex(std::string_view hostChannel) const {
  for (size_t c = 0; c < channels.size(); ++c) {
    if (channels[c] == hostChannel) return static_cast<int>(c);
  }
  return -1;
}

ImageFileKind ImageFileKindOf(const std::string& path) {
  std::string extension = Lowercase(fs::path(path).extension().string());
  if (extension == ".exr") return ImageFileKind::Exr;
  if (extension == ".png") return ImageFileKind::Png;
  if (extension == ".tif" || extension == ".tiff") return ImageFileKind::Tiff;
  throw HostError("image file " + Quoted(path) +
                  " has an unknown extension (known: .exr, .png, .tif, .tiff)");
}

void CheckWriteOptions(const std::string& path, const WriteOptions& options) {
  const ImageFileKind kind = ImageFileKindOf(path);
  OutputType(kind, options.dataType, path);
  if (kind == ImageFileKind::Exr && !options.compression.empty()) CheckExrCompression(options.compression, path);
}

ImageLayout ReadImageLayout(const std::string& path) {
  auto input = OpenImage(path);
  return LayoutOf(input->spec(), path).layout;
}

ImageHeader ReadImageHeader(const std::string& path) {
  auto input = OpenImage(path);
  const OIIO::ImageSpec& spec = input->spec();
  ImageHeader header{LayoutOf(spec, path).layout, {}};
  for (const OIIO::ParamValue& attribute : spec.extra_attribs) {
    header.attributes[attribute.name().string()] = attribute.get_string();
  }
  header.attributes["format"] = input->format_name();
  header.attributes["pixel_type"] = spec.format.c_str();
  std::error_code status;
  const auto bytes = fs::file_size(path, status);
  if (!status) header.attributes["file_size"] = std::to_string(bytes);
  return header;
}

ImageBuffer ReadImageFile(const std::string& path) {
  auto input = OpenImage(path);
  const OIIO::ImageSpec& spec = input->spec();
  FileChannels channels = LayoutOf(spec, path);
  const size_t fileChannels = static_cast<size_t>(spec.nchannels);
  const size_t pixelCount = static_cast<size_t>(spec.width) * static_cast<size_t>(spec.height);
  // Read over whole: no sample of this buffer or of the image's pixels is written twice.
  const ScratchFloats file(pixelCount * fileChannels);
  if (!input->read_image(0, 0, 0, spec.nchannels, OIIO::TypeFloat, file.data())) {
    throw HostError("cannot read image file " + Quoted(path) + ": " + Reason(*input));
  }
  input->close();

  // File rows run top-down, memory rows bottom-up. OpenImageIO reads into rows given a negative stride one
  // by one through a slow path, so the rows are read contiguously and put in memory order as the image's
  // pixels are appended, row after row, with the file's channels picked into the host's order.
  ImageBuffer image;
  static_cast<ImageLayout&>(image) = std::move(channels.layout);
  const size_t count = channels.source.size();
  bool identity = count == fileChannels;
  for (size_t c = 0; identity && c < fileChannels; ++c) identity = channels.source[c] == static_cast<int>(c);
  const size_t width = static_cast<size_t>(spec.width);
  const size_t fileRowFloats = width * fileChannels;
  image.pixels.reserve(pixelCount * count);
  std::vector<float> picked(identity ? 0 : width * count);
  for (size_t row = static_cast<size_t>(spec.height); row-- > 0;) {
    const float* from = file.data() + row * fileRowFloats;
    if (identity) {
      image.pixels.insert(image.pixels.end(), from, from + fileRowFloats);
      continue;
    }
    for (size_t p = 0; p < width; ++p) {
      for (size_t c = 0; c < count; ++c) {
        picked[p * count + c] = from[p * fileChannels + static_cast<size_t>(channels.source[c])];
      }
    }
    image.pixels.insert(image.pixels.end(), picked.begin(), picked.end());
  }
  return image;
}

void WriteImageFile(const std::string& path, const ImageBuffer& image, const WriteOptions& options,
                    const std::function<bool()>& stopped) {
  const ImageFileKind kind = ImageFileKindOf(path);
  const std::string what = "image for " + Quoted(path);
  if (image.channels.empty()) throw HostError("cannot write " + Quoted(path) + ": no channels to write");
  if (image.formatWidth <= 0 || image.formatHeight <= 0) {
    throw HostError("cannot write " + Quoted(path) + ": the format is empty");
  }
  if (image.box.empty()) throw HostError("cannot write " + Quoted(path) + ": the image is empty");
  if (image.pixels.size() != CheckedSampleCount(image.box.width(), image.box.height(),
                                                image.channels.size(), what)) {
    throw HostError("cannot write " + Quoted(path) + ": the pixels do not match the data window");
  }
  CheckWriteOptions(path, options);
  const OIIO::TypeDesc type = OutputType(kind, options.dataType, path);

  OIIO::ImageSpec spec;
  std::unique_ptr<ColourRows> colour;
  if (kind == ImageFileKind::Exr) {
    spec = OIIO::ImageSpec(image.box.width(), image.box.height(), static_cast<int>(image.channels.size()),
                           type);
    spec.x = image.box.x;
    spec.y = image.formatHeight - image.box.t;
    spec.channelnames.clear();
    for (const std::string& name : image.channels) spec.channelnames.push_back(FileChannelName(name));
    spec.alpha_channel = image.channelIndex("rgba.alpha");
    spec.z_channel = -1;
  } else {
    colour = std::make_unique<ColourRows>(image, type != OIIO::TypeFloat, path);
    spec = OIIO::ImageSpec(image.formatWidth, image.formatHeight, colour->channelCount(), type);
  }
  spec.full_x = 0;
  spec.full_y = 0;
  spec.full_width = image.formatWidth;
  spec.full_height = image.formatHeight;
  if (std::isfinite(image.pixelAspect) && image.pixelAspect > 0.0) {
    spec.attribute("PixelAspectRatio", static_cast<float>(image.pixelAspect));
  }
  if (!options.compression.empty()) spec.attribute("compression", options.compression);

  std::error_code status;
  if (fs::is_directory(path, status)) throw HostError("cannot write " + Quoted(path) + ": it is a folder");
  AtomicFile file(path);
  // The writer writes through a file that checks every write: some writers (PNG) do not check their
  // own, and a full disk or a file-size limit would leave a short file reported as written.
  CheckedFileOutput checked(file.temporaryPath());
  if (checked.failed()) throw HostError("cannot write " + Quoted(path) + ": " + checked.failure());
  auto output = OIIO::ImageOutput::create(path, &checked);
  if (!output) throw HostError("cannot write " + Quoted(path) + ": " + OIIO::geterror());
  bool written = output->open(file.temporaryPath(), spec);
  if (written && !colour) {
    // Memory rows run bottom-up, file rows top-down. OpenImageIO writes rows handed over with a negative
    // stride one by one through a slow path, so blocks of rows are flipped into a contiguous buffer first.
    // 256 rows: a whole number of chunks of every EXR compression, which OpenEXR compresses in parallel.
    const size_t rowFloats = static_cast<size_t>(image.box.width()) * image.channels.size();
    const int height = image.box.height();
    const int blockRows = std::min(height, kExrBlockRows);
    const ScratchFloats block(rowFloats * static_cast<size_t>(blockRows));
    for (int first = 0; written && first < height; first += blockRows) {
      if (stopped && stopped()) throw HostError("writing " + Quoted(path) + " was stopped");
      const int rows = std::min(blockRows, height - first);
      for (int k = 0; k < rows; ++k) {
        const float* row = image.pixel(image.box.x, image.box.t - 1 - first - k);
        std::memcpy(block.data() + static_cast<size_t>(k) * rowFloats, row, rowFloats * sizeof(float));
      }
      written = output->write_scanlines(spec.y + first, spec.y + first + rows, 0, OIIO::TypeFloat, block.data());
    }
  }
  for (int fileRow = 0; written && colour && fileRow < image.formatHeight; ++fileRow) {
    if (stopped && stopped()) throw HostError("writing " + Quoted(path) + " was stopped");
    written = output->write_scanline(fileRow, 0, OIIO::TypeFloat, colour->row(fileRow));
  }
  written = written && output->close();
  const std::string reason = written ? std::string() : Reason(*output);
  output.reset();
  if (!checked.finish()) throw HostError("cannot write " + Quoted(path) + ": " + checked.failure());
  if (!written) throw HostError("cannot write " + Quoted(path) + ": " + reason);
  file.commit();
}

}  // namespace Tembra
