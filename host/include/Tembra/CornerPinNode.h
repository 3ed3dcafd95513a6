#pragma once

#include <Qv/Image/Filter.h>
#include <Qv/Image/Iop.h>

#include <array>

namespace Tembra {

// The host node "CornerPin2D": warps its input so that the four source corners `from1` .. `from4`
// (x, y) land on the four corners `to1` .. `to4`, a projective mapping, sampling the input with the
// filter of its `filter` knob. `label` is a text shown with the node. Corners that give no mapping (three
// in a line, or two the same) are the node's error. The output box is the script's format.
class CornerPinNode : public Qv::Image::Iop {
public:
  static constexpr const char* kClassName = "CornerPin2D";

  explicit CornerPinNode(Qv::Image::Node* node);

  const char* Class() const override { return kClassName; }
  const char* node_help() const override;
  void knobs(Qv::Image::Knob_Closure& f) override;
  void engine(int y, int x, int r, const Qv::Image::ChannelSet& channels, Qv::Image::Row& row) override;

protected:
  void _validate(bool forReal) override;
  void _request(int x, int y, int r, int t, const Qv::Image::ChannelSet& channels, int count) override;

private:
  double _from[4][2];
  double _to[4][2];
  std::string _label;
  Qv::Image::Filter _filter{Qv::Image::Filter::Triangle};
  std::array<double, 9> _inverse{};  // output point to input point, row by row
};

// The host node "JoinViews": one input per view of the script (labelled by the view's name); in view v
// it is its input v (an unconnected input is black).
class JoinViewsNode : public Qv::Image::Iop {
public:
  static constexpr const char* kClassName = "JoinViews";

  explicit JoinViewsNode(Qv::Image::Node* node) : Iop(node) {}

  const char* Class() const override { return kClassName; }
  const char* node_help() const override { return "Joins one input per view into one image of all views."; }
  int minimum_inputs() const override { return 1; }
  int maximum_inputs() const override;
  const char* input_label(int n, char* buffer) const override;
  void engine(int y, int x, int r, const Qv::Image::ChannelSet& channels, Qv::Image::Row& row) override;

protected:
  void _validate(bool forReal) override;
  void getRequests(const Qv::Image::Box& box, const Qv::Image::ChannelSet& channels, int count,
                   Qv::Image::RequestOutput& requests) const override;

private:
  int viewInput() const;
};

}  // namespace Tembra
