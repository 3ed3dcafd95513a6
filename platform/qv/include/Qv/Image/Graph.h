#pragma once

#include "Qv/Image/Format.h"
#include "Qv/Image/OutputContext.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace Qv::Image {

class ImagePlane;
class Op;

// A mistake in building a graph: unknown class, duplicate or unknown node name, bad input number,
// a connection that would make a cycle, an empty or repeated view name, an invalid format or range.
class GraphError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// How a render is run.
struct RenderOptions {
  // Called with (node name, fraction, message) when a node reports progress, one call at a time but
  // from any thread: fraction 0..1 with an empty message, or -1 with a message; a dismissed progress
  // display reports 1.
  std::function<void(const std::string&, double, const std::string&)> progress;
  // Test hook: the render is cancelled once this many rows have been produced (any node), or this
  // long after it started. Negative: never.
  std::int64_t abortAfterRows = -1;
  std::int64_t abortAfterMs = -1;
};

// Where a node sits in the node graph (the host's graph units; y grows downward).
struct NodePosition {
  int x = 0;
  int y = 0;
  bool operator==(const NodePosition&) const = default;
};

// The outcome of a render or an execute.
struct RenderResult {
  bool ok = false;
  // Set when the render was cancelled (by the caller or the test hook) rather than failed.
  bool cancelled = false;
  // The first node that reported an error, and its text ("" when ok).
  std::string node;
  std::string error;
};

// The host's node graph: script views, format, frame range, and named nodes with their inputs.
// Rendering makes, for each render, copies of the nodes for the contexts they are asked for, renders
// on demand from the requested node up through its inputs, and drops the copies at the end.
// Building the graph is not thread-safe; one render runs at a time per graph.
class Graph {
public:
  // The longest chain of inputs above a node that renders (each node renders its inputs from
  // within its own render): a deeper node is refused with an error before anything renders.
  static constexpr int kMaxInputDepth = 500;

  Graph();
  ~Graph();
  Graph(const Graph&) = delete;
  Graph& operator=(const Graph&) = delete;

  // Script views, in order (view numbers 1, 2, ...). Default {"left", "right"}.
  void setViews(const std::vector<std::string>& views);
  const std::vector<std::string>& views() const;
  // The 1-based number of a view name, or 0 when the script has no such view.
  int viewNumber(const std::string& name) const;
  // Default 1920x1080, pixel aspect 1.
  void setFormat(const Format& format);
  const Format& format() const;
  // Default 1..1.
  void setFrameRange(int first, int last);
  int firstFrame() const;
  int lastFrame() const;
  // The context of a frame and a 1-based view, with this script's view count.
  OutputContext context(double frame, int view) const;

  // Makes a node of a registered class; its knobs are built and its panel-open callback is called.
  // Throws GraphError for an unknown class or an empty or duplicate name; a node whose constructor or
  // knobs throw is not added (GraphError with the reason).
  Op* addNode(const std::string& className, const std::string& name);
  void removeNode(const std::string& name);
  // Connects input n of node to the node named from; an empty from disconnects it.
  // Throws GraphError for unknown names, n < 0 or n >= the node's maximum_inputs(), or a cycle.
  void setInput(const std::string& node, int n, const std::string& from);
  // The name of the node on input n, or "" when unconnected.
  std::string inputName(const std::string& node, int n) const;
  // The first op of a node (its knobs hold the script's values), or null.
  Op* node(const std::string& name) const;
  // Node names in the order they were added.
  std::vector<std::string> nodeNames() const;
  // Gives a node another name (its connections stay). Throws GraphError for an unknown node or an
  // empty or taken name.
  void renameNode(const std::string& name, const std::string& newName);
  // A node's place in the node graph: none until one is set.
  void setPosition(const std::string& node, const NodePosition& position);
  std::optional<NodePosition> position(const std::string& node) const;
  // The size a node is drawn with in the node graph.
  static constexpr int kNodeScreenWidth = 80;
  static constexpr int kNodeScreenHeight = 18;

  // Validates a node for a context in a throw-away render; false with the failing node and its text.
  RenderResult validate(const std::string& node, const OutputContext& context);
  // Renders a node's output for the context into plane (its box, channels and packing).
  RenderResult render(const std::string& node, const OutputContext& context, ImagePlane& plane,
                      const RenderOptions& options = {});
  // Validates an executable node for the context and runs its execute. A node that is not executable
  // fails with "not an executable node".
  RenderResult execute(const std::string& node, const OutputContext& context, const RenderOptions& options = {});
  // Runs an executable node over frames as the host's execute panel does (see Executable): the
  // protocol runs on the node's first op, so what it changes in its knobs stays in the graph. frames
  // are run in ascending order, each once. Stops at the first failure or cancel; endExecuting is
  // called in every case once beginExecuting was. A node that is not executable fails with "not an
  // executable node".
  RenderResult executeFrames(const std::string& node, const std::vector<int>& frames,
                             const RenderOptions& options = {});
  // Names of the executable nodes, in the order they were added.
  std::vector<std::string> executableNodes() const;

  // Cancels the render running now (from another thread); it ends with cancelled set.
  void cancel();

  struct Impl;

private:
  std::unique_ptr<Impl> _impl;
};

} // namespace Qv::Image
