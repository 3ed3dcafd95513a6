/*
 * Turns one frame and view of the input image into a file on disk. Knob values reach the node
 * through the members bound in knobs(). _validate() uses them to report a bad path or option
 * early, and execute() expands and checks them again, because it can be given another frame or
 * view. execute() then picks the channels and area, requests and fetches them from the input,
 * copies the samples into an ImageBuffer and hands that to WriteImageFile(). A HostError thrown on
 * the way becomes the node's error in these two methods.
 */
#include "Tembra/WriteNode.h"

#include "Tembra/ChannelNames.h"
#include "Tembra/FilePattern.h"
#include "Tembra/HostError.h"
#include "Tembra/ImageFile.h"

#include <Qv/Image/ImagePlane.h>
#include <Qv/Image/KnobClosure.h>
#include <Qv/Image/KnobDeclarations.h>

#include <cmath>
#include <cstring>

namespace Tembra {

using namespace Qv::Image;

// The position of an entry is the value of _dataType, and writeOptions() treats 0 as a case of its
// own, so "auto" must stay first. The closing nullptr ends the list for the knob.
const char* const WriteNode::kDataTypeOptions[] = {"auto", "uint8", "uint16", "half", "float", nullptr};

WriteNode::WriteNode(Node* node) : Iop(node) {}

const char* WriteNode::node_help() const {
  return "Writes its input to EXR, PNG or TIFF files, one per frame and view, when the script is "
         "rendered. The file pattern takes #### or %04d for the frame and %V or %v for the view. Files "
         "are written under a temporary name and moved into place when complete.";
}

void WriteNode::knobs(Knob_Closure& f) {
  StringKnob(f, &_file, "file", "file");
  Tooltip(f, "The file pattern: #### or %04d for the frame, %V or %v for the view; the extension "
             "(.exr, .png, .tif) picks the format. Relative paths start in the working folder.");
  ChannelSetKnob(f, &_channelsToWrite, "channels", "channels");
  Tooltip(f, "The channels to write. PNG and TIFF files hold only red, green, blue and alpha.");
  EnumerationKnob(f, &_dataType, kDataTypeOptions, "datatype", "data type");
  Tooltip(f, "The sample type of the file: auto is float for EXR and 8-bit otherwise.");
  StringKnob(f, &_compression, "compression", "compression");
  Tooltip(f, "The file format's compression, such as zip, piz or none for EXR; empty for its default.");
}

void WriteNode::_validate(bool forReal) {
  copy_info();
  set_out_channels(ChannelSet());
  if (_file.empty()) return;  // only an execute needs a file
  try {
    CheckWriteOptions(fileName(outputContext()), writeOptions());
  } catch (const HostError& failure) {
    error(failure.what());
  }
}

std::string WriteNode::fileName(const OutputContext& context) const {
  return ExpandFilePattern(_file, FileFrameNumber(context.frame()), viewName(context.view()));
}

WriteOptions WriteNode::writeOptions() const {
  // The array has six entries, the last a nullptr, so kOptionCount is 5 and a _dataType of 5 is
  // refused before it could pick the null entry.
  constexpr int kOptionCount = static_cast<int>(std::size(kDataTypeOptions)) - 1;
  if (_dataType < 0 || _dataType >= kOptionCount) {
    throw HostError("datatype " + std::to_string(_dataType) + " is not an option");
  }
  return {_dataType == 0 ? "" : kDataTypeOptions[_dataType], _compression};
}

void WriteNode::engine(int y, int x, int r, const ChannelSet& channels, Row& row) {
  // Every channel passes through from the input; the host never asks this node for rows.
}

void WriteNode::execute(const OutputContext& context) {
  try {
    if (_file.empty()) throw HostError("no file name is set (the knob \"file\" is empty)");
    const std::string path = fileName(context);
    const WriteOptions options = writeOptions();
    CheckWriteOptions(path, options);
    const bool colourOnly = ImageFileKindOf(path) != ImageFileKind::Exr;

    // Chosen channels that the input lacks are dropped without an error; the write fails only when
    // nothing is left.
    ChannelSet channels = _channelsToWrite & info().channels();
    if (colourOnly) channels &= ChannelSet::rgba();
    if (channels.empty()) {
      throw HostError("nothing to write to '" + path + "': the input has none of the channels " +
                      (colourOnly ? "rgba that this file format holds" : "chosen"));
    }
    // EXR keeps the input's whole box, even outside the format, while the other kinds are cut to
    // the format: a box from -10 to 110 over a format from 0 to 100 becomes 0 to 100.
    Box box = info().box();
    if (colourOnly) box.intersect(info().format().box());
    if (box.empty()) throw HostError("nothing to write to '" + path + "': the input image is empty");

    ImagePlane plane(box, true, channels);
    Iop* source = input0() ? input0()->iop() : nullptr;
    if (!source) throw HostError("the input is not an image");
    // Ask before pulling, as every consumer does: nodes size their work by what they were asked.
    source->request(box, channels, 1);
    source->fetchPlane(plane);
    // A cancel may have stopped the fetch part way, so the plane must not reach a file.
    if (aborted()) return;

    ImageBuffer image;
    image.formatWidth = info().format().width();
    image.formatHeight = info().format().height();
    image.pixelAspect = info().format().pixel_aspect();
    image.box = {box.x(), box.y(), box.r(), box.t()};
    // The names must follow the order in which the plane packs its samples, or values would be
    // stored under the wrong channel.
    for (Channel channel : channels.channels()) image.channels.push_back(getName(channel));
    // A packed plane stores rows bottom-up with the channels of a pixel together, as ImageBuffer does.
    image.pixels.resize(plane.sampleCount());
    // resize() has filled the buffer with zeros, which stay if the plane has no readable data.
    if (plane.readable()) std::memcpy(image.pixels.data(), plane.readable(), image.pixels.size() * sizeof(float));

    // The callback lets a cancel be noticed during a long write as well.
    WriteImageFile(path, image, options, [this] { return aborted(); });
  } catch (const HostError& failure) {
    if (aborted()) return;  // a cancelled render, not a failure of this node
    error(failure.what());
  } catch (const std::bad_alloc&) {
    error("not enough memory to write the image");
  }
}

}  // namespace Tembra
