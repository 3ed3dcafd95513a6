/*
 * Feeds an image file into the host's node graph row by row, reading it in two stages. _validate
 * reads the header and derives the format, box and channels from it; the pixels wait until engine
 * first needs them, when loadPixels reads the file under _loadLock. Validation and invalidation
 * both drop the loaded pixels, so the next row request reads them afresh. _channels runs parallel
 * to the channels of _layout, and engine relies on that to find a channel's samples.
 */
#include "Tembra/ReadNode.h"

#include "Tembra/ChannelNames.h"
#include "Tembra/FilePattern.h"
#include "Tembra/HostError.h"

#include <Qv/Image/Hash.h>
#include <Qv/Image/KnobClosure.h>
#include <Qv/Image/KnobDeclarations.h>
#include <Qv/Image/Row.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>

namespace Tembra {

using namespace Qv::Image;

// The order matters: _onError holds the index of the choice, and the code tests it for 0 to report
// an error. The null ends the list.
const char* const ReadNode::kOnErrorOptions[] = {"error", "black", nullptr};

ReadNode::ReadNode(Node* node) : Iop(node) {}

const char* ReadNode::node_help() const {
  return "Reads an image sequence from EXR, PNG or TIFF files. The file pattern takes #### or %04d for "
         "the frame and %V (view name) or %v (its first letter) for the view. Every channel of the file "
         "is read under its host name (R, G, B, A as rgba; EXR layers such as disparityL.x as they are).";
}

void ReadNode::knobs(Knob_Closure& f) {
  StringKnob(f, &_file, "file", "file");
  Tooltip(f, "The file pattern: #### or %04d for the frame, %V or %v for the view. Relative paths start "
             "in the working folder.");
  EnumerationKnob(f, &_onError, kOnErrorOptions, "on_error", "missing frames");
  Tooltip(f, "What a missing or unreadable file gives: an error naming the file, or an empty image.");
}

std::string ReadNode::fileName() const {
  // A frame no file can have stays an error; a frame number outside the range holds the range's end.
  const int frame = std::clamp(FileFrameNumber(outputContext().frame()), scriptFirstFrame(), scriptLastFrame());
  // With a script range of 1 to 100, a frame number of 150 expands to the file name of frame 100.
  return ExpandFilePattern(_file, frame, viewName(outputContext().view()));
}

void ReadNode::append(Hash& hash) {
  // The file's time of change, so that a rewritten file is read again.
  std::error_code status;
  std::string path;
  try {
    path = fileName();
  } catch (const HostError&) {
    // A pattern that does not expand adds nothing to the hash; _validate meets the same failure
    // and handles it as on_error asks.
    return;
  }
  auto changed = std::filesystem::last_write_time(path, status);
  // A missing file adds no time, so the hash changes once the file appears.
  if (!status) hash.append(static_cast<long long>(changed.time_since_epoch().count()));
  hash.append(path);
}

namespace {

// The metadata of a file read: its size, channels and format under "input/", and the attributes the
// file carries under its format's short name ("exr/compression", "png/Software", ...).
void DescribeFile(const ImageLayout& layout, const std::map<std::string, std::string>& attributes,
                  MetaData::Bundle& metaData) {
  metaData.setData("input/width", std::to_string(layout.formatWidth));
  metaData.setData("input/height", std::to_string(layout.formatHeight));
  metaData.setData("input/pixel_aspect", std::to_string(layout.pixelAspect));
  metaData.setData("input/channels", std::to_string(layout.channels.size()));
  std::string names;
  for (const std::string& name : layout.channels) names += (names.empty() ? "" : " ") + name;
  metaData.setData("input/channel_names", names);
  const auto given = [&attributes](const char* key) {
    const auto found = attributes.find(key);
    return found == attributes.end() ? std::string() : found->second;
  };
  const std::string format = given("format");
  metaData.setData("input/format", format);
  metaData.setData("input/pixel_type", given("pixel_type"));
  metaData.setData("input/filesize", given("file_size"));
  const std::string prefix = format == "openexr" ? "exr" : format;
  for (const auto& [name, value] : attributes) {
    // These three are stored under "input/" above, so they are not repeated under the format's
    // prefix.
    if (name != "format" && name != "pixel_type" && name != "file_size") metaData.setData(prefix + "/" + name, value);
  }
}

} // namespace

void ReadNode::_validate(bool forReal) {
  {
    // The flag and the pixels are reset together under the lock that loadPixels holds while it
    // sets them.
    std::lock_guard<std::mutex> guard(_loadLock);
    _loadTried = false;
    _pixels.reset();
  }
  // Starting from an empty state with the script's format and range means that a failure below
  // leaves nothing of the previous file behind.
  _layout = {};
  _channels.clear();
  _metaData = {};
  info_ = IopInfo();
  info_.setFormat(scriptFormat());
  info_.setFrameRange(scriptFirstFrame(), scriptLastFrame());
  ChannelSet channels;
  try {
    if (_file.empty()) throw HostError("no file name is set (the knob \"file\" is empty)");
    _path = fileName();
    // Set before the header is read, so the path is in the metadata even when the read fails.
    _metaData.setData("input/filename", _path);
    ImageHeader header = ReadImageHeader(_path);
    _layout = std::move(header.layout);
    DescribeFile(_layout, header.attributes, _metaData);
    for (const std::string& name : _layout.channels) {
      Channel channel = getChannel(name.c_str(), true);
      if (channel == Chan_Black) {
        throw HostError("image file '" + _path + "' holds the channel '" + FileChannelName(name) +
                        "', which has no host channel (names are layer.channel without blanks, and at most " +
                        std::to_string(kMaxChannels) + " channels exist)");
      }
      // Position i here matches position i of _layout.channels; engine uses it as the sample
      // offset within a pixel.
      _channels.push_back(channel);
      channels += channel;
    }
  } catch (const HostError& failure) {
    // With "black" the failure stays silent. Either way the emptied channel list makes engine skip
    // loadPixels and give zeros.
    if (_onError == 0) error(failure.what());
    _layout = {};
    _channels.clear();
    return;
  }
  info_.setFormat(Format(_layout.formatWidth, _layout.formatHeight, _layout.pixelAspect));
  info_.set(Box(_layout.box.x, _layout.box.y, _layout.box.r, _layout.box.t));
  info_.setChannels(channels);
}

void ReadNode::_invalidate() {
  Iop::_invalidate();
  std::lock_guard<std::mutex> guard(_loadLock);
  _loadTried = false;
  _pixels.reset();
}

// Tries the read once and returns whether the pixels are there. A failed try counts too, so a
// broken file is not opened again for each row until a reset.
bool ReadNode::loadPixels() {
  // The acquire pairs with the release store at the end, so a thread that sees the flag set also
  // sees the finished _pixels.
  if (_loadTried.load(std::memory_order_acquire)) return _pixels != nullptr;
  std::lock_guard<std::mutex> guard(_loadLock);
  // Another thread may have finished the load while this one waited for the lock.
  if (_loadTried.load(std::memory_order_relaxed)) return _pixels != nullptr;
  try {
    auto image = std::make_unique<ImageBuffer>(ReadImageFile(_path));
    // The cast compares the layouts alone. engine takes its offsets and stride from the header's
    // layout, so pixels laid out differently would give wrong channels or reads outside the
    // buffer.
    if (static_cast<const ImageLayout&>(*image) != _layout) {
      throw HostError("image file '" + _path + "' changed while it was being read");
    }
    _pixels = std::move(image);
  } catch (const HostError& failure) {
    if (_onError == 0) error(failure.what());
  } catch (const std::bad_alloc&) {
    // Reported whatever on_error says.
    error("not enough memory to read image file '" + _path + "'");
  }
  _loadTried.store(true, std::memory_order_release);
  return _pixels != nullptr;
}

void ReadNode::engine(int y, int x, int r, const ChannelSet& channels, Row& row) {
  const bool loaded = !_channels.empty() && loadPixels();
  const PixelBox& box = _layout.box;
  // Cuts the request to the box: for columns 10 to 50, a request of 0 to 30 copies 10 to 30, and
  // one of 60 to 80 gives left = right = 50, so nothing is copied.
  const int left = std::clamp(x, box.x, box.r);
  const int right = std::clamp(r, left, box.r);
  const bool rowInside = loaded && y >= box.y && y < box.t;
  channels.forEach([&](Channel z) {
    float* out = row.writable(z);
    if (!out) return;
    // Zeros go in first, so columns outside the box, rows outside it and channels the file lacks
    // come out black.
    std::fill(out + x, out + r, 0.0f);
    if (!rowInside) return;
    auto found = std::find(_channels.begin(), _channels.end(), z);
    if (found == _channels.end()) return;
    const size_t stride = _layout.channels.size();
    // Samples of a pixel lie side by side: with four channels, the one at index 2 is read at
    // offsets 2, 6, 10 from the leftmost pixel.
    const float* in = _pixels->pixel(left, y) + (found - _channels.begin());
    for (int column = left; column < right; ++column, in += stride) out[column] = *in;
  });
}

}  // namespace Tembra
