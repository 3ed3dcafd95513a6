#pragma once

// The host's private records behind Op: graph nodes, the Node record each op is made with, and the
// render session that owns the render copies of one render.

#include "Qv/Image/Graph.h"
#include "Qv/Image/Op.h"

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Qv::Image {

class RenderSession;

// One node of the script.
struct GraphNode {
  std::string className;
  std::string name;
  const Op::Description* description = nullptr;
  std::vector<GraphNode*> inputs;  // by input number; null: unconnected
  int consumers = 0;               // the inputs of other nodes connected to this one
  std::optional<NodePosition> position;
  std::unique_ptr<Node> firstNode;
  std::unique_ptr<Op> first;
};

struct Graph::Impl {
  std::vector<std::string> views{"left", "right"};
  Format format{1920, 1080, 1.0};
  int firstFrame = 1;
  int lastFrame = 1;
  std::vector<std::unique_ptr<GraphNode>> nodes;
  std::map<std::string, GraphNode*> byName;
  // Whether a first op may hold connected inputs or computed results since they were last
  // forgotten; until then, changes need not reach every node (building a graph of n nodes stays
  // linear).
  std::atomic<bool> firstOpsTouched{false};
  // The "Black" op that unconnected inputs of first ops see.
  std::unique_ptr<Node> blackNode;
  std::unique_ptr<Op> black;
  std::mutex renderLock;
  // The render running now, for cancel() from other threads; set and cleared under currentLock, so
  // that a cancel never reaches a session that is gone.
  std::mutex currentLock;
  RenderSession* current = nullptr;

  // The ops that first ops see on inputs they read at another frame or view than the input's first op
  // shows: render copies of a session of their own, made on first use. A knob change retires them
  // (copies keep the values they were made with) and the first ops connect their inputs again; retired
  // copies live on until the next render or change of the graph, since a node may still hold one on its
  // stack.
  std::mutex firstOpInputsLock;
  std::unique_ptr<RenderSession> firstOpInputs;
  std::vector<std::unique_ptr<RenderSession>> retiredFirstOpInputs;

  GraphNode* find(const std::string& name) const;
  Op* blackOp();
  void forgetResolvedInputs();
  // The op of source at context for a first op's input.
  Op* firstOpInput(GraphNode* source, const OutputContext& context);
  // After a knob change: the copies retired, every first op's inputs forgotten.
  void retireFirstOpInputs();
  // Frees the retired copies (no first op uses them any more).
  void freeRetiredFirstOpInputs();
};

// After a knob of a first op changed: every first op of its graph is invalidated, so that what they
// computed and cached outside a render (info, planes) is computed again. Render copies keep theirs.
void invalidateAfterKnobChange(Op& op);
// The same, or, while a KnobChangeGroup is open on this thread, once when the outermost one closes.
void deferOrInvalidateAfterKnobChange(Op& op);

// The record an op is made with: which script node it is a copy of and which render it belongs to.
class Node {
public:
  Graph::Impl* graph = nullptr;
  GraphNode* graphNode = nullptr;   // null for a "Black" op
  RenderSession* session = nullptr; // null for first ops

  // Makes an op of a description for a context: create function, knobs built (values copied from
  // `from` when given), values stored at the context, output context set. Throws GraphError.
  static std::unique_ptr<Op> make(const Op::Description& description, Node* node, const OutputContext& context,
                                  const Op* from);
  // Connects the op's inputs (once).
  void resolveInputs(Op& op);
  Op* input(Op& op, int flat);
  void forget();

private:
  // The op on split `offset` of input n: the render copy of source at the context the op asks for.
  Op* connect(Op& op, GraphNode* source, int n, int offset);

  std::recursive_mutex _lock;
  // Set once the inputs are connected; _inputs is then only read (until forget(), between renders).
  std::atomic<bool> _resolved{false};
  bool _resolving = false;
  std::vector<Op*> _inputs;
};

// One render: the render copies by (node, context), cancellation, the first error, progress.
class RenderSession {
public:
  RenderSession(Graph::Impl& graph, const RenderOptions& options);
  ~RenderSession();

  // The render copy of a script node (null: "Black") for a context, made on first use.
  Op* opFor(GraphNode* node, const OutputContext& context);

  void reportError(const Op& op, const std::string& text);
  void reportError(const std::string& nodeName, const std::string& text);
  bool failed() const { return _failed.load(); }
  std::string errorNode() const;
  std::string errorText() const;

  void cancel() { _cancelled.store(true); }
  bool cancelled() const;
  bool aborted() const { return _failed.load() || cancelled(); }
  void countRow();
  void progress(const Op& op, double fraction, const std::string& message);

  Graph::Impl& graph() { return _graph; }

private:
  struct Key {
    GraphNode* node;
    std::uint64_t frameBits;
    int view;
    int viewcount;
    bool operator<(const Key& o) const {
      if (node != o.node) return std::less<GraphNode*>()(node, o.node);
      if (frameBits != o.frameBits) return frameBits < o.frameBits;
      if (view != o.view) return view < o.view;
      return viewcount < o.viewcount;
    }
  };
  struct Copy {
    std::unique_ptr<Node> node;
    std::unique_ptr<Op> op;
  };

  Graph::Impl& _graph;
  RenderOptions _options;
  std::chrono::steady_clock::time_point _start;
  std::recursive_mutex _lock;
  std::map<Key, Copy> _copies;
  std::vector<Op*> _order;
  std::atomic<bool> _failed{false};
  mutable std::atomic<bool> _cancelled{false};
  std::atomic<std::int64_t> _rows{0};
  mutable std::mutex _errorLock;
  std::string _errorNode;
  std::string _errorText;
  std::mutex _progressLock;
};

} // namespace Qv::Image
