#pragma once

namespace Qv::Image {

// The frame and view a node is asked to produce.
// Views are counted from 1 in the order of the script's view list; viewcount() is the number of
// script views plus one, so a two-view script (left, right) has views 1 and 2 and viewcount() 3.
class OutputContext {
public:
  OutputContext() = default;
  OutputContext(double frame, int view, int viewcount = 3) : _frame(frame), _view(view), _viewcount(viewcount) {}

  double frame() const { return _frame; }
  void setFrame(double frame) { _frame = frame; }

  // 1-based view number.
  int view() const { return _view; }
  void setView(int view) { _view = view; }

  // The proxy scales (the image's size against the format's, across and up): 1, as this host always
  // renders at full size.
  double scale_x() const { return 1.0; }
  double scale_y() const { return 1.0; }

  // Number of script views plus one.
  int viewcount() const { return _viewcount; }
  void setViewcount(int viewcount) { _viewcount = viewcount; }

  bool operator==(const OutputContext& other) const = default;
  // Orders by frame, then view, then view count (for use as a map key).
  bool operator<(const OutputContext& other) const {
    if (_frame != other._frame) return _frame < other._frame;
    if (_view != other._view) return _view < other._view;
    return _viewcount < other._viewcount;
  }

private:
  double _frame = 1.0;
  int _view = 1;
  int _viewcount = 3;
};

} // namespace Qv::Image
