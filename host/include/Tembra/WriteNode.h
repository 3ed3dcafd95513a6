#pragma once

#include "Tembra/ImageFile.h"

#include <Qv/Image/ChannelSet.h>
#include <Qv/Image/Executable.h>
#include <Qv/Image/Iop.h>

#include <string>

namespace Tembra {

// The host node "Write": writes its input to EXR, PNG or TIFF files when the host executes it
// (`tembra render` executes every Write node for each frame and view: it is the host's file writer).
//
// Knobs:
//   file         the file pattern (FilePattern.h); the extension picks the format (.exr, .png,
//                .tif, .tiff). A relative path is taken from the working folder of the process.
//   channels     the channels to write (default rgba); "all" writes every channel of the input.
//                PNG and TIFF files take only rgba.red, green, blue and alpha and skip the others.
//   datatype     "auto" (float for EXR, uint8 otherwise), "uint8", "uint16", "half", "float".
//   compression  passed to the file format as it is ("zip", "piz", "none" for EXR); empty: default.
// Validation checks the file name of the context (its pattern, its extension and that the format
// stores the data type), so a mistake stops a render before anything is written.
// One input; the output is the input unchanged. EXR files get the input's bounding box as their
// data window; PNG and TIFF files cover the format. Files are written atomically (WriteImageFile):
// a failed or aborted render leaves no file and no partial file, and keeps an older file in place.
class WriteNode : public Qv::Image::Iop, public Qv::Image::Executable {
public:
  static constexpr const char* kClassName = "Write";
  static const char* const kDataTypeOptions[];

  explicit WriteNode(Qv::Image::Node* node);

  const char* Class() const override { return kClassName; }
  const char* node_help() const override;
  int minimum_inputs() const override { return 1; }
  int maximum_inputs() const override { return 1; }
  const char* input_label(int n, char* buffer) const override { return n == 0 ? "Source" : ""; }
  void knobs(Qv::Image::Knob_Closure& f) override;
  Qv::Image::Executable* executable() override { return this; }
  bool writesFiles() const override { return true; }
  void engine(int y, int x, int r, const Qv::Image::ChannelSet& channels, Qv::Image::Row& row) override;

  // Writes the file of the context: the input's chosen channels, fetched whole. Failures become
  // the node's error; an aborted render writes nothing.
  void execute(const Qv::Image::OutputContext& context) override;

protected:
  void _validate(bool forReal) override;

private:
  // The file of a context: the pattern expanded for its frame and view (HostError when it cannot be).
  std::string fileName(const Qv::Image::OutputContext& context) const;
  // The data type and compression of the knobs.
  WriteOptions writeOptions() const;

  std::string _file;
  Qv::Image::ChannelSet _channelsToWrite = Qv::Image::ChannelSet::rgba();
  int _dataType = 0;
  std::string _compression;
};

}  // namespace Tembra
