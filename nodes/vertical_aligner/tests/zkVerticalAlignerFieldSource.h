#pragma once

// A test source whose channels are linear fields, value = c + cx * X + cy * Y at the pixel centre
// (X, Y) = (x + 0.5, y + 0.5): images, disparity and motion with values known everywhere.

#include <Qv/Image/Iop.h>

#include <map>

namespace VerticalAlignerTesting {

struct LinearField {
  float c = 0.0f;
  float cx = 0.0f;
  float cy = 0.0f;
  float at(float x, float y) const { return c + cx * x + cy * y; }
};

class FieldSource : public Qv::Image::Iop {
public:
  static constexpr const char* kClassName = "ZkVaFieldSource";

  explicit FieldSource(Qv::Image::Node* node) : Qv::Image::Iop(node) {}
  const char* Class() const override { return kClassName; }
  const char* node_help() const override { return "Linear fields for the vertical aligner's tests."; }

  // The channel's field; the source carries exactly the channels given a field.
  void setField(Qv::Image::Channel channel, LinearField field);
  // The box of the data (default: the format).
  void setBox(const Qv::Image::Box& box) { _box = box; }

  void engine(int y, int x, int r, const Qv::Image::ChannelSet& channels, Qv::Image::Row& row) override;

protected:
  void _validate(bool forReal) override;

private:
  std::map<Qv::Image::Channel, LinearField> _fields;
  Qv::Image::Box _box;
};

} // namespace VerticalAlignerTesting
