#pragma once

#include <algorithm>

namespace Qv::Image {

// An integer pixel rectangle: columns x..r-1 and rows y..t-1 (r and t exclusive, y counts upward).
// A box whose r <= x or t <= y is empty.
class Box {
public:
  Box() = default;
  Box(int x, int y, int r, int t) : _x(x), _y(y), _r(r), _t(t) {}

  int x() const { return _x; }
  int y() const { return _y; }
  int r() const { return _r; }
  int t() const { return _t; }
  void x(int v) { _x = v; }
  void y(int v) { _y = v; }
  void r(int v) { _r = v; }
  void t(int v) { _t = v; }
  void set(int x, int y, int r, int t) { *this = Box(x, y, r, t); }

  int w() const { return _r - _x; }
  int h() const { return _t - _y; }
  bool empty() const { return _r <= _x || _t <= _y; }
  bool contains(int px, int py) const { return px >= _x && px < _r && py >= _y && py < _t; }
  bool contains(const Box& b) const { return b.empty() || (b._x >= _x && b._r <= _r && b._y >= _y && b._t <= _t); }

  // Shrinks this box to its overlap with other. Without overlap the result is empty and kept in
  // order: r is at least x and t at least y.
  void intersect(const Box& other) {
    _x = std::max(_x, other._x);
    _y = std::max(_y, other._y);
    _r = std::max(_x, std::min(_r, other._r));
    _t = std::max(_y, std::min(_t, other._t));
  }
  // Grows this box to contain other (an empty other changes nothing; an empty this becomes other).
  void merge(const Box& other) {
    if (other.empty()) return;
    if (empty()) {
      *this = other;
      return;
    }
    _x = std::min(_x, other._x);
    _y = std::min(_y, other._y);
    _r = std::max(_r, other._r);
    _t = std::max(_t, other._t);
  }
  bool operator==(const Box& other) const = default;

private:
  int _x = 0, _y = 0, _r = 0, _t = 0;
};

} // namespace Qv::Image
