#pragma once

#include "Tembra/ImageFile.h"

#include <Qv/Image/Iop.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Tembra {

// The host node "Read": an image from a sequence of EXR, PNG or TIFF files.
//
// Knobs:
//   file      the file pattern (FilePattern.h): "####" or "%04d" for the frame, "%V" or "%v" for
//             the view. A relative path is taken from the working folder of the process.
//   on_error  "error" (default): a missing or unreadable file is the node's error, naming the file;
//             "black": such a frame is an empty image with no channels.
// No inputs. The output has the file's format (display window), its data window as bounding box
// (flipped to y up) and every file channel under its host name (ChannelNames.h); the frame range is
// the script's (widened to the frames a render or an execution asks for, FrameRangeCover.h). A frame is
// read from the file of floor(frame) for the view being rendered; a frame before the range reads the
// range's first frame and one after it the last, as nodes that look at neighbouring frames expect at
// the ends of a sequence. The header is read at validation; the pixels once, on the first row asked
// for. Its metadata holds
// "input/filename", the file read, and what its header says: "input/width", "input/height",
// "input/pixel_aspect", "input/channels" (the count), "input/channel_names" (host names, blank-separated),
// "input/format" ("openexr", "png", "tiff"), "input/pixel_type" ("half", "float", "uint8", ...),
// "input/filesize" (bytes), and every attribute of the file under its format's short name
// ("exr/compression", "exr/PixelAspectRatio", "png/Software", ...).
class ReadNode : public Qv::Image::Iop {
public:
  static constexpr const char* kClassName = "Read";
  static const char* const kOnErrorOptions[];

  explicit ReadNode(Qv::Image::Node* node);

  const char* Class() const override { return kClassName; }
  const char* node_help() const override;
  int minimum_inputs() const override { return 0; }
  int maximum_inputs() const override { return 0; }
  void knobs(Qv::Image::Knob_Closure& f) override;
  void append(Qv::Image::Hash& hash) override;
  void engine(int y, int x, int r, const Qv::Image::ChannelSet& channels, Qv::Image::Row& row) override;

  // The file this op reads: the pattern expanded for its frame and view.
  std::string fileName() const;

protected:
  void _validate(bool forReal) override;
  void _invalidate() override;
  const Qv::Image::MetaData::Bundle& _fetchMetaData(const char* key) override { return _metaData; }

private:
  // Reads the pixels on first use; false when that failed (the node's error is set).
  bool loadPixels();

  std::string _file;
  int _onError = 0;

  std::string _path;                         // the file of the validated context
  ImageLayout _layout;                       // its layout, from the header
  std::vector<Qv::Image::Channel> _channels; // host channel of each layout channel
  std::mutex _loadLock;
  std::atomic<bool> _loadTried{false};
  std::unique_ptr<ImageBuffer> _pixels;      // null until loaded, or when loading failed
  Qv::Image::MetaData::Bundle _metaData;
};

}  // namespace Tembra
