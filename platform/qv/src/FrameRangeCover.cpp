/*
 * Widens a graph's frame range while the object lives and restores the old range afterwards. A
 * range of 1-10 covering 5-20 becomes 1-20.
 */
#include "Qv/Image/FrameRangeCover.h"

#include "Qv/Image/Graph.h"

#include <algorithm>

namespace Qv::Image {

FrameRangeCover::FrameRangeCover(Graph& graph, int first, int last)
    : _graph(graph), _first(graph.firstFrame()), _last(graph.lastFrame()) {
  const int coveredFirst = std::min(_first, first);
  const int coveredLast = std::max(_last, last);
  // Skipped when nothing changes, because setFrameRange() makes the graph forget its resolved
  // inputs.
  if (coveredFirst != _first || coveredLast != _last) _graph.setFrameRange(coveredFirst, coveredLast);
}

FrameRangeCover::~FrameRangeCover() {
  if (_graph.firstFrame() != _first || _graph.lastFrame() != _last) _graph.setFrameRange(_first, _last);
}

}  // namespace Qv::Image
