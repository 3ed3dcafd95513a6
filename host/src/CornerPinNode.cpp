/*
 * Warps an image by four corner pairs, and passes through one input chosen by the current view.
 * CornerPinNode solves the mapping in _validate and keeps its inverse, which engine uses to find
 * the source position of an output pixel, so validation must come first. JoinViewsNode computes no
 * pixels: viewInput() picks the input that its info, requests and rows come from.
 */
#include "Tembra/CornerPinNode.h"

#include <Qv/Image/InterestRatchet.h>
#include <Qv/Image/KnobDeclarations.h>
#include <Qv/Image/Pixel.h>
#include <Qv/Image/Row.h>

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Tembra {

using namespace Qv::Image;

namespace {

// The projective mapping of four points onto four others (h33 = 1), or false when there is none.
bool Homography(const double from[4][2], const double to[4][2], Eigen::Matrix3d& h) {
  Eigen::Matrix<double, 8, 8> a;
  Eigen::Matrix<double, 8, 1> b;
  for (int i = 0; i < 4; ++i) {
    const double x = from[i][0], y = from[i][1], u = to[i][0], v = to[i][1];
    // Multiplying out u = (p0 x + p1 y + p2) / (p6 x + p7 y + 1) gives an equation linear in p,
    // and v gives the next row: eight equations for eight unknowns.
    a.row(2 * i) << x, y, 1, 0, 0, 0, -u * x, -u * y;
    a.row(2 * i + 1) << 0, 0, 0, x, y, 1, -v * x, -v * y;
    b(2 * i) = u;
    b(2 * i + 1) = v;
  }
  Eigen::FullPivLU<Eigen::Matrix<double, 8, 8>> lu(a);
  if (!lu.isInvertible()) return false;
  const Eigen::Matrix<double, 8, 1> p = lu.solve(b);
  h << p(0), p(1), p(2), p(3), p(4), p(5), p(6), p(7), 1.0;
  // A solved matrix can still squash the plane onto a line, and _validate inverts h, so a
  // determinant near zero is refused, as are results that are not finite.
  return std::isfinite(h.sum()) && std::abs(h.determinant()) > 1e-12;
}

}  // namespace

CornerPinNode::CornerPinNode(Node* node) : Iop(node) {
  const double corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  std::memcpy(_from, corners, sizeof corners);
  std::memcpy(_to, corners, sizeof corners);
}

const char* CornerPinNode::node_help() const {
  return "Moves the four corners from1..from4 of its input onto to1..to4 (a projective warp).";
}

void CornerPinNode::knobs(Knob_Closure& f) {
  const char* toNames[] = {"to1", "to2", "to3", "to4"};
  const char* fromNames[] = {"from1", "from2", "from3", "from4"};
  for (int i = 0; i < 4; ++i) XYKnob(f, _to[i], toNames[i]);
  for (int i = 0; i < 4; ++i) XYKnob(f, _from[i], fromNames[i]);
  _filter.knobs(f);
  StringKnob(f, &_label, "label");
}

void CornerPinNode::_validate(bool forReal) {
  Iop::_validate(forReal);
  info_.set(info_.format().box());
  _filter.initialize();
  Eigen::Matrix3d h;
  if (!Homography(_from, _to, h)) {
    error("the corners from1..from4 and to1..to4 make no projective mapping");
    return;
  }
  const Eigen::Matrix3d inverse = h.inverse();
  for (int i = 0; i < 9; ++i) _inverse[std::size_t(i)] = inverse(i / 3, i % 3);
}

void CornerPinNode::_request(int, int, int, int, const ChannelSet& channels, int count) {
  Op* in = input(0);
  // Under a projective mapping any source pixel may be needed, so the whole box is requested
  // whatever area is asked for.
  if (Iop* source = in ? in->iop() : nullptr) source->request(source->info().box(), channels, count);
}

void CornerPinNode::engine(int y, int x, int r, const ChannelSet& channels, Row& row) {
  Op* in = input(0);
  Iop* source = in ? in->iop() : nullptr;
  for (Channel z : channels.channels()) row.writable(z);
  InterestRatchet ratchet;
  Pixel pixel(channels, &ratchet);
  const auto& m = _inverse;
  const double py = y + 0.5;
  for (int i = x; i < r; ++i) {
    const double px = i + 0.5;
    // Near zero the point maps to infinity, and the pixel becomes 0 instead of being divided. With
    // to at twice from, pixel 3 has its centre at 3.5 and samples 1.75.
    const double w = m[6] * px + m[7] * py + m[8];
    const bool valid = source && std::abs(w) > 1e-12;
    if (valid) source->sample(float((m[0] * px + m[1] * py + m[2]) / w), float((m[3] * px + m[4] * py + m[5]) / w), 1, 1,
                              &_filter, pixel);
    for (Channel z : channels.channels()) row.writable(z)[i] = valid ? pixel[z] : 0.0f;
  }
}

// Views are counted from 1 up to the first without a name; one input remains even when there are
// none.
int JoinViewsNode::maximum_inputs() const {
  int views = 0;
  while (!viewName(views + 1).empty()) ++views;
  return std::max(1, views);
}

const char* JoinViewsNode::input_label(int n, char* buffer) const {
  const std::string name = viewName(n + 1);
  std::strncpy(buffer, name.c_str(), 255);
  // strncpy adds no terminator to a name of 255 bytes or more. The buffer must hold 256 bytes.
  buffer[255] = '\0';
  return buffer;
}

// View 3 reads input 2; view 0 falls back to input 0, like view 1.
int JoinViewsNode::viewInput() const { return std::max(0, outputContext().view() - 1); }

void JoinViewsNode::_validate(bool) { copy_info(viewInput()); }

void JoinViewsNode::getRequests(const Box& box, const ChannelSet& channels, int count, RequestOutput& requests) const {
  if (viewInput() < inputs()) requests.request(viewInput(), box, channels, count);
}

void JoinViewsNode::engine(int y, int x, int r, const ChannelSet& channels, Row& row) {
  Op* in = input(viewInput());
  if (Iop* source = in ? in->iop() : nullptr) {
    source->get(y, x, r, channels, row);
  } else {
    for (Channel z : channels.channels()) row.erase(z, x, r);
  }
}

}  // namespace Tembra
