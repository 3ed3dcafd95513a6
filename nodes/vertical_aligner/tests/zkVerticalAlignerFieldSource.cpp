/*
 * Provides an image source whose channel values come from linear formulas kept in one map.
 * setField changes the map and invalidates the op, _validate then declares the map's channels and
 * the box, and engine writes the requested ones a row at a time.
 */
#include "zkVerticalAlignerFieldSource.h"

#include <Qv/Image/Row.h>

namespace VerticalAlignerTesting {

namespace {

Qv::Image::Op* MakeFieldSource(Qv::Image::Node* node)
{
  return new FieldSource(node);
}

const Qv::Image::Op::Description kFieldSourceDescription(FieldSource::kClassName, MakeFieldSource);

} // namespace

void FieldSource::setField(Qv::Image::Channel channel, LinearField field)
{
  _fields[channel] = field;
  invalidate();
}

void FieldSource::_validate(bool)
{
  const Qv::Image::Format& format = scriptFormat();
  info_.set(_box.empty() ? Qv::Image::Box(0, 0, format.width(), format.height()) : _box);
  info_.setFormat(format);
  Qv::Image::ChannelSet channels;
  for (const auto& [channel, field] : _fields) {
    channels += channel;
  }
  info_.setChannels(channels);
}

void FieldSource::engine(int y, int x, int r, const Qv::Image::ChannelSet& channels, Qv::Image::Row& row)
{
  for (const auto& [channel, field] : _fields) {
    if (!channels.contains(channel)) {
      continue;
    }
    float* out = row.writable(channel);
    // r is exclusive: x = 3 and r = 5 write pixels 3 and 4.
    for (int i = x; i < r; ++i) {
      out[i] = field.at(i + 0.5f, y + 0.5f);
    }
  }
}

} // namespace VerticalAlignerTesting
