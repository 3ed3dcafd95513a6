#pragma once

namespace Qv::Image {

class Graph;

// For its lifetime the graph's frame range also covers first..last, and is then put back. A render or
// an execution of frames beyond the script's range takes them as frames of the sequence: a Read holds
// its range's first frame before the range and its last frame after it, so without the cover such a
// frame would silently show a neighbour's picture.
class FrameRangeCover {
public:
  FrameRangeCover(Graph& graph, int first, int last);
  ~FrameRangeCover();
  FrameRangeCover(const FrameRangeCover&) = delete;
  FrameRangeCover& operator=(const FrameRangeCover&) = delete;

private:
  Graph& _graph;
  int _first;
  int _last;
};

}  // namespace Qv::Image
