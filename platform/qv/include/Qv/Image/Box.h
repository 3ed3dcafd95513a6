#pragma once

#include <algorithm>

namespace Qv::Image {

// An integer pixel rectangle: columns x..r-1 and rows y..t-1 (r and t exclusive, y counts upward).
// A box whose r <= x or t <= y is empty.
struct Box {
  int x = 0, y = 0, r = 0, t = 0;

  Box() = default;
  Box(int x_, int y_, int r_, int t_) : x(x_), y(y_), r(r_), t(t_) {}

  int w() const { return r - x; }
  int h() const { return t - y; }
  bool empty() const { return r <= x || t <= y; }
  bool contains(int px, int py) const { return px >= x && px < r && py >= y && py < t; }
  bool contains(const Box& b) const { return b.empty() || (b.x >= x && b.r <= r && b.y >= y && b.t <= t); }

  // Shrinks this box to its overlap with other. Without overlap the result is empty (r <= x or t <= y)
  // and kept in order: r is at least x and t at least y.
  void intersect(const Box& other) {
    x = std::max(x, other.x);
    y = std::max(y, other.y);
    r = std::max(x, std::min(r, other.r));
    t = std::max(y, std::min(t, other.t));
  }
  // Grows this box to contain other (an empty other changes nothing; an empty this becomes other).
  void merge(const Box& other) {
    if (other.empty()) return;
    if (empty()) {
      *this = other;
      return;
    }
    x = std::min(x, other.x);
    y = std::min(y, other.y);
    r = std::max(r, other.r);
    t = std::max(t, other.t);
  }
  bool operator==(const Box& other) const = default;
};

} // namespace Qv::Image
