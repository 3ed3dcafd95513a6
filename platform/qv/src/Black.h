#pragma once

#include "Qv/Image/Iop.h"

namespace Qv::Image {

// The node the host puts in place of an unconnected input: an empty box, no channels, the script's
// format and frame range. Every row reads as zeros.
class Black : public Iop {
public:
  explicit Black(Node* node) : Iop(node) {}
  const char* Class() const override { return "Black"; }
  const char* node_help() const override { return "Stands for an unconnected input: an empty image."; }
  int minimum_inputs() const override { return 0; }
  int maximum_inputs() const override { return 0; }
  void engine(int y, int x, int r, const ChannelSet& channels, Row& row) override;

protected:
  void _validate(bool forReal) override;
};

} // namespace Qv::Image
