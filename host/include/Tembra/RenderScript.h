#pragma once

#include "Tembra/FrameRange.h"

#include <functional>
#include <string>
#include <vector>

namespace Qv::Image {
class Graph;
}

namespace Tembra {

// Where a render stands, for a progress display.
struct RenderProgress {
  long long done = 0;   // Write executions finished
  long long total = 0;  // Write executions of the whole render
  std::string node;     // the Write node now running
  int frame = 0;
  std::string view;
  double fraction = 0;  // progress inside the execution now running, 0..1 (0 once it is done)
};

// What to render: frames and views (view names of the script) of every Write node.
struct RenderJob {
  FrameRange frames;
  std::vector<std::string> views;
  // Called from the rendering thread and, for `fraction`, from worker threads; may be empty.
  std::function<void(const RenderProgress&)> progress;
};

// How a render ended. On failure, `node` and `error` hold the first node that failed and its text.
struct RenderOutcome {
  bool ok = true;
  bool cancelled = false;
  std::string node;
  std::string error;
  long long written = 0;  // files written (Write executions that succeeded)
};

// The file writers of the graph (Write nodes: executables whose writesFiles is true), in the order
// they were added. Other executable nodes, such as analyses, are not rendered: they run only when
// executed by name (Graph::executeFrames, `tembra execute`).
std::vector<std::string> FileWriterNodes(const Qv::Image::Graph& graph);

// Executes every file writer (FileWriterNodes) of the graph for each frame of the job, and for each
// of its views, frame by frame; `written` counts the files written. Stops at the first failure or
// cancellation (Graph::cancel).
// Before anything is written, every file writer is checked: its "file" knob must expand for each
// view to a distinct file of a known format, holding a frame token when the job has several frames,
// and the node must validate at the first frame in every view. A view not in the graph's views is a
// failure naming it; a graph without Write nodes is a failure too.
RenderOutcome RenderScript(Qv::Image::Graph& graph, const RenderJob& job);

}  // namespace Tembra
