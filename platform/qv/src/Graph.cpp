/*
 * Holds an editable graph of nodes and renders from it. Each graph node owns a first op, which
 * carries the knob values; a render works on copies that a RenderSession makes from it, one for
 * each node and context asked for. Node::input() connects ops on demand: first ops mostly to other
 * first ops, copies to copies of the same session. Changes to connections, views, format or frame
 * range end in forgetResolvedInputs(), so that no op keeps a pointer to an outdated input.
 * Validating, rendering and executing all pass through run(), one at a time per graph.
 */
#include "Qv/Image/Graph.h"

#include "GraphInternals.h"
#include "Qv/Image/Executable.h"
#include "Qv/Image/ImagePlane.h"
#include "Qv/Image/Iop.h"
#include "Qv/Image/KnobSet.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <map>
#include <set>
#include <utility>
#include <vector>

namespace Qv::Image {

// ---------------------------------------------------------------- Graph::Impl

GraphNode* Graph::Impl::find(const std::string& name) const {
  auto it = byName.find(name);
  return it == byName.end() ? nullptr : it->second;
}

// Stands in for an unconnected input of a first op. It is made on first use and kept until
// forgetResolvedInputs(), so a new frame range or view list gets a new one. The result is null if
// no class named Black is registered.
Op* Graph::Impl::blackOp() {
  if (!black) {
    const Op::Description* d = Op::Description::find("Black");
    if (!d) return nullptr;
    blackNode = std::make_unique<Node>();
    blackNode->graph = this;
    black = Node::make(*d, blackNode.get(), OutputContext(firstFrame, 1, int(views.size()) + 1), nullptr);
  }
  return black.get();
}

void Graph::Impl::forgetResolvedInputs() {
  black.reset();
  blackNode.reset();
  // First ops that never resolved an input hold no pointers to drop, so a series of edits, such as
  // building up a script, skips the walk over the nodes.
  if (!firstOpsTouched.exchange(false)) return;
  for (auto& n : nodes) {
    n->firstNode->forget();
    n->first->invalidate();
  }
  std::lock_guard<std::mutex> guard(firstOpInputsLock);
  firstOpInputs.reset();
  retiredFirstOpInputs.clear();
}

// Serves a first op that reads its input at another frame or view than the input's own first op
// shows. The session is kept between calls because the resolved inputs of first ops point into it.
Op* Graph::Impl::firstOpInput(GraphNode* source, const OutputContext& context) {
  std::lock_guard<std::mutex> guard(firstOpInputsLock);
  if (!firstOpInputs) firstOpInputs = std::make_unique<RenderSession>(*this, RenderOptions{});
  return firstOpInputs->opFor(source, context);
}

void Graph::Impl::retireFirstOpInputs() {
  {
    std::lock_guard<std::mutex> guard(firstOpInputsLock);
    if (!firstOpInputs) return;
    // Moved aside rather than destroyed: pointers handed out earlier stay valid until the next
    // run() or forgetResolvedInputs() frees them.
    retiredFirstOpInputs.push_back(std::move(firstOpInputs));
  }
  // Done after firstOpInputsLock is released. resolveInputs() takes a node's lock first and then
  // this one through firstOpInput(), so calling forget() with it held could deadlock.
  for (auto& n : nodes)
    if (n->firstNode) n->firstNode->forget();
}

void Graph::Impl::freeRetiredFirstOpInputs() {
  std::lock_guard<std::mutex> guard(firstOpInputsLock);
  retiredFirstOpInputs.clear();
}

void invalidateAfterKnobChange(Op& op) {
  Node* node = op.node();
  // Copies inside a session are left alone; only a change on a first op affects what other first
  // ops have worked out.
  if (!node || node->session || !node->graph) return;
  if (!node->graph->firstOpsTouched.load()) return;
  // Invalidates the first ops of the whole graph, not just those downstream of the changed node.
  for (auto& n : node->graph->nodes)
    if (n->first) n->first->invalidate();
  node->graph->retireFirstOpInputs();
}

// ---------------------------------------------------------------- Node

std::unique_ptr<Op> Node::make(const Op::Description& d, Node* node, const OutputContext& context, const Op* from) {
  const std::string className = d.name ? d.name : "";
  std::unique_ptr<Op> op;
  try {
    op.reset(d.constructor(node));
  } catch (const std::exception& e) {
    throw GraphError(className + ": the node could not be made: " + e.what());
  } catch (...) {
    throw GraphError(className + ": the node could not be made");
  }
  if (!op) throw GraphError(className + ": the create function made no node");
  try {
    KnobSet& knobs = op->knobSet();
    if (node && node->graph) knobs.setViewNames(node->graph->views);
    knobs.build(*op);
    // Values are copied; custom knobs keep node-private state that copies reach through firstOp().
    if (from) knobs.copyValuesFrom(from->knobSet());
    knobs.store(*op, context);
    op->setOutputContext(context);
  } catch (const std::exception& e) {
    throw GraphError(className + ": the knobs of the node could not be set up: " + e.what());
  } catch (...) {
    throw GraphError(className + ": the knobs of the node could not be set up");
  }
  return op;
}

// Makes the next input() call connect the inputs again.
void Node::forget() {
  std::lock_guard<std::recursive_mutex> guard(_lock);
  _resolved.store(false);
  _inputs.clear();
}

void Node::resolveInputs(Op& op) {
  if (_resolved.load()) return;
  // Set before any pointer is taken, so that forgetResolvedInputs() cannot miss this node.
  if (!session && graph) graph->firstOpsTouched.store(true);
  std::lock_guard<std::recursive_mutex> guard(_lock);
  // The second look at _resolved catches a thread that waited while another did the work.
  // _resolving catches the same thread coming back through input(), which the recursive lock lets
  // in.
  if (_resolved.load() || _resolving) return;
  _resolving = true;
  _inputs.clear();
  try {
    const int count = op.node_inputs();
    for (int i = 0; i < count; ++i) {
      GraphNode* source = graphNode && i < int(graphNode->inputs.size()) ? graphNode->inputs[i] : nullptr;
      const int splits = std::max(0, op.split_input(i));
      // Splits are laid out one after another in a flat list: with split counts 2 and 1, input 0
      // takes places 0 and 1, and input 1 takes place 2. An unconnected input still fills its
      // places, so later ones do not shift.
      for (int j = 0; j < splits; ++j) _inputs.push_back(connect(op, source, i, j));
    }
  } catch (const std::exception& e) {
    op.error(e.what());
  } catch (...) {
    op.error("unknown failure while connecting the inputs of the node");
  }
  // After a failure the inputs connected so far stay; the others read as absent (null).
  _resolving = false;
  // Set after a failure too, so the node does not try again until forget().
  _resolved.store(true);
}

// Finds the op that one split of an input reads. ctx is scratch space for inputContext(), whose
// returned reference may point to it, so it has to outlive the uses of wanted.
Op* Node::connect(Op& op, GraphNode* source, int n, int offset) {
  OutputContext ctx;
  if (!session) {
    if (!graph) return nullptr;
    if (!source) return graph->blackOp();
    // A first op sees its input's first op, unless it reads the input at another frame or view.
    const OutputContext& wanted = op.inputContext(n, offset, ctx);
    const OutputContext& shown = source->first->outputContext();
    // A frame that is not finite falls back to the first op here, while the same case in a session
    // is reported as an error and reads Black.
    if (!std::isfinite(wanted.frame()) || (wanted.frame() == shown.frame() && wanted.view() == shown.view()))
      return source->first.get();
    return graph->firstOpInput(source, wanted);
  }
  const OutputContext& wanted = op.inputContext(n, offset, ctx);
  if (!std::isfinite(wanted.frame())) {
    op.error("input " + std::to_string(n) + " asks for a frame that is not a number");
    return session->opFor(nullptr, op.outputContext());
  }
  return session->opFor(source, wanted);
}

Op* Node::input(Op& op, int flat) {
  if (!_resolved.load()) resolveInputs(op);
  if (!_resolved.load()) {
    // Asked while its own inputs are being connected (from inputContext, on the connecting thread, which
    // holds the lock): the inputs connected so far, so that a later split may depend on an earlier one.
    std::lock_guard<std::recursive_mutex> guard(_lock);
    return _resolving && flat >= 0 && flat < int(_inputs.size()) ? _inputs[flat] : nullptr;
  }
  // Read without the lock: once _resolved is set, the list stays as it is until forget().
  return flat >= 0 && flat < int(_inputs.size()) ? _inputs[flat] : nullptr;
}

// ---------------------------------------------------------------- RenderSession

RenderSession::RenderSession(Graph::Impl& graph, const RenderOptions& options)
    : _graph(graph), _options(options), _start(std::chrono::steady_clock::now()) {}

RenderSession::~RenderSession() {
  // All ops are closed, newest first, before any is destroyed, so a close() that reaches another
  // op still finds it there.
  for (auto it = _order.rbegin(); it != _order.rend(); ++it) (*it)->close();
  _copies.clear();
}

// Returns the session's copy of a node for a context, making it on first request; a null node
// means Black. The session owns the op, and its address holds until the session ends. A null
// result means that Black is not registered or that the copy could not be made; the latter is
// recorded as the session's error and not cached.
Op* RenderSession::opFor(GraphNode* node, const OutputContext& context) {
  std::lock_guard<std::recursive_mutex> guard(_lock);
  // The frame is compared by its bits, so 1.0 and 1.5 get separate copies, and so do 0.0 and -0.0.
  const Key key{node, std::bit_cast<std::uint64_t>(context.frame()), context.view(), context.viewcount()};
  auto it = _copies.find(key);
  if (it != _copies.end()) return it->second.op.get();
  const Op::Description* d = node ? node->description : Op::Description::find("Black");
  if (!d) return nullptr;
  Copy copy;
  copy.node = std::make_unique<Node>();
  copy.node->graph = &_graph;
  copy.node->graphNode = node;
  copy.node->session = this;
  try {
    copy.op = Node::make(*d, copy.node.get(), context, node ? node->first.get() : nullptr);
  } catch (const std::exception& e) {
    std::lock_guard<std::mutex> errorGuard(_errorLock);
    if (!_failed.exchange(true)) {
      _errorNode = node ? node->name : "Black";
      _errorText = e.what();
    }
    return nullptr;
  }
  Op* op = copy.op.get();
  _order.push_back(op);
  _copies.emplace(key, std::move(copy));
  return op;
}

void RenderSession::reportError(const Op& op, const std::string& text) {
  reportError(op.node_name().empty() ? std::string(op.Class()) : op.node_name(), text);
}

void RenderSession::reportError(const std::string& nodeName, const std::string& text) {
  std::lock_guard<std::mutex> guard(_errorLock);
  // The first error wins; later ones are often just its consequences. Node and text are written
  // once under the lock, so the two getters return a matching pair even though they lock
  // separately.
  if (_failed.exchange(true)) return;
  _errorNode = nodeName;
  _errorText = text;
}

std::string RenderSession::errorNode() const {
  std::lock_guard<std::mutex> guard(_errorLock);
  return _errorNode;
}

std::string RenderSession::errorText() const {
  std::lock_guard<std::mutex> guard(_errorLock);
  return _errorText;
}

// Checks the time limit only when asked, so a render stops at the next check after the limit. A
// negative abortAfterMs means no limit, 0 cancels at the first check, and once set the flag stays
// set.
bool RenderSession::cancelled() const {
  if (_cancelled.load()) return true;
  if (_options.abortAfterMs >= 0) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - _start);
    if (elapsed.count() >= _options.abortAfterMs) _cancelled.store(true);
  }
  return _cancelled.load();
}

void RenderSession::countRow() {
  // fetch_add gives the old value, hence the + 1: with abortAfterRows at 3, the third row cancels
  // the render.
  const std::int64_t rows = _rows.fetch_add(1) + 1;
  if (_options.abortAfterRows >= 0 && rows >= _options.abortAfterRows) _cancelled.store(true);
}

void RenderSession::progress(const Op& op, double fraction, const std::string& message) {
  if (!_options.progress) return;
  // Reports from several threads reach the callback one at a time. The lock is not recursive, so
  // the callback must not report progress on the same session.
  std::lock_guard<std::mutex> guard(_progressLock);
  try {
    _options.progress(op.node_name(), fraction, message);
  } catch (...) {
    // A failing progress display never stops a render.
  }
}

// ---------------------------------------------------------------- Graph

Graph::Graph() : _impl(std::make_unique<Impl>()) {}

Graph::~Graph() {
  // These sessions hold copies that point to graph nodes, so they go before the nodes do.
  _impl->firstOpInputs.reset();
  _impl->retiredFirstOpInputs.clear();
  _impl->black.reset();
  // Remove downstream nodes first, so that no node outlives what it was made next to.
  while (!_impl->nodes.empty()) _impl->nodes.pop_back();
}

void Graph::setViews(const std::vector<std::string>& views) {
  if (views.empty()) throw GraphError("the script has no views");
  // The whole list is checked before anything is stored, so a refused list leaves the old views in
  // place.
  std::set<std::string> seen;
  for (auto& v : views) {
    if (v.empty()) throw GraphError("a view of the script has an empty name");
    if (!seen.insert(v).second) throw GraphError("the view \"" + v + "\" is listed twice");
  }
  _impl->views = views;
  for (auto& n : _impl->nodes) n->first->knobSet().setViewNames(views);
  _impl->forgetResolvedInputs();
}

const std::vector<std::string>& Graph::views() const { return _impl->views; }

// View numbers start at 1; 0 means that no view has this name.
int Graph::viewNumber(const std::string& name) const {
  auto it = std::find(_impl->views.begin(), _impl->views.end(), name);
  return it == _impl->views.end() ? 0 : int(it - _impl->views.begin()) + 1;
}

void Graph::setFormat(const Format& format) {
  if (!format.valid())
    throw GraphError("the format " + std::to_string(format.width()) + "x" + std::to_string(format.height()) +
                     " with pixel aspect " + std::to_string(format.pixel_aspect()) + " is not valid");
  _impl->format = format;
  _impl->forgetResolvedInputs();
}

const Format& Graph::format() const { return _impl->format; }

void Graph::setFrameRange(int first, int last) {
  if (last < first)
    throw GraphError("the frame range " + std::to_string(first) + "-" + std::to_string(last) + " is empty");
  _impl->firstFrame = first;
  _impl->lastFrame = last;
  _impl->forgetResolvedInputs();
}

int Graph::firstFrame() const { return _impl->firstFrame; }
int Graph::lastFrame() const { return _impl->lastFrame; }

OutputContext Graph::context(double frame, int view) const {
  // The view count is one more than the number of views because numbering starts at 1: two views
  // give views 1 and 2 and a count of 3.
  return OutputContext(frame, view, int(_impl->views.size()) + 1);
}

Op* Graph::addNode(const std::string& className, const std::string& name) {
  if (name.empty()) throw GraphError("a node of class " + className + " has no name");
  if (_impl->find(name)) throw GraphError("there is already a node named " + name);
  const Op::Description* d = Op::Description::find(className);
  if (!d) throw GraphError(name + ": unknown node class " + className);
  // The node joins the graph only after its op is made and its panel has opened, so a failure on
  // the way leaves the graph unchanged.
  auto node = std::make_unique<GraphNode>();
  node->className = className;
  node->name = name;
  node->description = d;
  node->firstNode = std::make_unique<Node>();
  node->firstNode->graph = _impl.get();
  node->firstNode->graphNode = node.get();
  try {
    node->first = Node::make(*d, node->firstNode.get(), context(_impl->firstFrame, 1), nullptr);
    node->first->knobSet().openPanel();
  } catch (const GraphError& e) {
    throw GraphError(name + ": " + e.what());
  } catch (const std::exception& e) {
    throw GraphError(name + ": " + e.what());
  } catch (...) {
    throw GraphError(name + ": the node failed when its panel opened");
  }
  Op* op = node->first.get();
  _impl->byName[name] = node.get();
  _impl->nodes.push_back(std::move(node));
  return op;
}

void Graph::removeNode(const std::string& name) {
  GraphNode* node = _impl->find(name);
  if (!node) throw GraphError("there is no node named " + name);
  // Readers of the node are disconnected but keep their input slots, so their other inputs keep
  // their numbers.
  for (auto& n : _impl->nodes)
    for (auto& in : n->inputs)
      if (in == node) in = nullptr;
  // consumers counts connections, not nodes: a source wired to two inputs of this node is
  // decremented twice.
  for (GraphNode* in : node->inputs)
    if (in) --in->consumers;
  _impl->byName.erase(name);
  _impl->nodes.erase(std::find_if(_impl->nodes.begin(), _impl->nodes.end(), [&](auto& p) { return p.get() == node; }));
  _impl->forgetResolvedInputs();
}

// Connects input n to the node named from, or disconnects it if from is empty. All checks come
// before the first change, so a refused connection leaves the old one in place.
void Graph::setInput(const std::string& nodeName, int n, const std::string& from) {
  GraphNode* node = _impl->find(nodeName);
  if (!node) throw GraphError("there is no node named " + nodeName);
  const int maximum = node->first->maximum_inputs();
  if (n < 0 || n >= maximum)
    throw GraphError(nodeName + ": input " + std::to_string(n) + " does not exist (the node has " +
                     std::to_string(maximum) + " inputs)");
  GraphNode* source = nullptr;
  if (!from.empty()) {
    source = _impl->find(from);
    if (!source) throw GraphError(nodeName + ": input " + std::to_string(n) + ": there is no node named " + from);
    // A cycle: the new source reaches this node through its own inputs (never when nothing reads
    // this node).
    std::vector<GraphNode*> stack;
    // Walks from the new source up through its inputs. With B reading A and C reading B,
    // connecting A to C visits C, B and then A, the node itself, and is refused.
    if (node->consumers > 0 || source == node) stack.push_back(source);
    std::set<GraphNode*> seen;
    while (!stack.empty()) {
      GraphNode* g = stack.back();
      stack.pop_back();
      if (g == node)
        throw GraphError(nodeName + ": connecting input " + std::to_string(n) + " to " + from + " would make a cycle");
      // Nodes reached along several paths are expanded once, which keeps the walk short in graphs
      // with many shared inputs.
      if (!seen.insert(g).second) continue;
      for (GraphNode* in : g->inputs)
        if (in) stack.push_back(in);
    }
  }
  // Slots are added up to n, and skipped ones stay null: setting input 2 first leaves 0 and 1
  // unconnected.
  if (int(node->inputs.size()) <= n) node->inputs.resize(n + 1, nullptr);
  if (node->inputs[n]) --node->inputs[n]->consumers;
  node->inputs[n] = source;
  if (source) ++source->consumers;
  _impl->forgetResolvedInputs();
}

std::string Graph::inputName(const std::string& nodeName, int n) const {
  GraphNode* node = _impl->find(nodeName);
  if (!node || n < 0 || n >= int(node->inputs.size()) || !node->inputs[n]) return {};
  return node->inputs[n]->name;
}

Op* Graph::node(const std::string& name) const {
  GraphNode* n = _impl->find(name);
  return n ? n->first.get() : nullptr;
}

std::vector<std::string> Graph::nodeNames() const {
  std::vector<std::string> names;
  for (auto& n : _impl->nodes) names.push_back(n->name);
  return names;
}

void Graph::renameNode(const std::string& name, const std::string& newName) {
  GraphNode* node = _impl->find(name);
  if (!node) throw GraphError("there is no node named " + name);
  if (newName == name) return;
  if (newName.empty()) throw GraphError("the node " + name + " cannot have an empty name");
  if (_impl->find(newName)) throw GraphError("there is already a node named " + newName);
  // Connections are pointers, so they survive the rename and resolved inputs stay valid; only the
  // name index has to follow.
  _impl->byName.erase(name);
  node->name = newName;
  _impl->byName[newName] = node;
}

void Graph::setPosition(const std::string& name, const NodePosition& position) {
  GraphNode* node = _impl->find(name);
  if (!node) throw GraphError("there is no node named " + name);
  node->position = position;
}

std::optional<NodePosition> Graph::position(const std::string& name) const {
  GraphNode* node = _impl->find(name);
  if (!node) throw GraphError("there is no node named " + name);
  return node->position;
}

std::vector<std::string> Graph::executableNodes() const {
  std::vector<std::string> names;
  for (auto& n : _impl->nodes)
    if (n->first->executable()) names.push_back(n->name);
  return names;
}

void Graph::cancel() {
  // Takes currentLock rather than renderLock, which run() holds for the whole render, so another
  // thread can cancel at once. Without a running render this does nothing and does not affect the
  // next one.
  std::lock_guard<std::mutex> guard(_impl->currentLock);
  if (_impl->current) _impl->current->cancel();
}

namespace {

RenderResult outcome(RenderSession& session) {
  RenderResult result;
  // An error takes precedence over cancellation, so a render that failed and was then cancelled
  // still reports its error.
  if (session.failed()) {
    result.node = session.errorNode();
    result.error = session.errorText();
  } else if (session.cancelled()) {
    result.cancelled = true;
    result.error = "the render was cancelled";
  } else {
    result.ok = true;
  }
  return result;
}

RenderResult failure(const std::string& node, const std::string& text) {
  RenderResult result;
  result.node = node;
  result.error = text;
  return result;
}

// Runs one render with a session registered as the graph's current one.
// The longest chain of inputs above a node (0 for a node without inputs), found without recursion.
int inputDepth(GraphNode* top) {
  std::map<GraphNode*, int> depth;
  std::vector<std::pair<GraphNode*, bool>> stack{{top, false}};
  while (!stack.empty()) {
    // Each node is handled twice: first it goes back on the stack beneath its inputs, and when it
    // comes up again their depths are known. If D reads B and C, and both read A, the depths are A
    // 0, B and C 1, and D 2. This relies on setInput() refusing cycles.
    auto [node, inputsDone] = stack.back();
    stack.pop_back();
    if (depth.count(node)) continue;
    if (!inputsDone) {
      stack.emplace_back(node, true);
      for (GraphNode* in : node->inputs)
        if (in && !depth.count(in)) stack.emplace_back(in, false);
      continue;
    }
    int d = 0;
    for (GraphNode* in : node->inputs)
      if (in) d = std::max(d, depth[in] + 1);
    depth[node] = d;
  }
  return depth[top];
}

// Shared path of validate, render and execute: checks the request, makes the node's copy in a new
// session, validates it and then calls body. Problems come back in the RenderResult, not as
// exceptions from the op.
template <class F> RenderResult run(Graph::Impl& impl, const std::string& name, const OutputContext& context,
                                    const RenderOptions& options, F&& body) {
  GraphNode* node = impl.find(name);
  if (!node) return failure(name, "there is no node named " + name);
  if (const int depth = inputDepth(node); depth > Graph::kMaxInputDepth)
    return failure(name, "the node has a chain of " + std::to_string(depth) + " nodes above it; the host renders "
                         "chains of at most " + std::to_string(Graph::kMaxInputDepth) + " nodes");
  if (!std::isfinite(context.frame())) return failure(name, "the frame to render is not a number");
  if (context.view() < 1 || context.view() > int(impl.views.size()))
    return failure(name, "view " + std::to_string(context.view()) + " is not a view of the script");
  std::lock_guard<std::mutex> guard(impl.renderLock);
  // Done under renderLock, so retired sessions pile up no longer than until the next render.
  impl.freeRetiredFirstOpInputs();
  // Declared before current, so it is destroyed after it: the session is unregistered first, and
  // cancel() cannot reach a dead one.
  RenderSession session(impl, options);
  // Registered as the current render for as long as the session lives.
  struct Current {
    Graph::Impl& impl;
    Current(Graph::Impl& i, RenderSession* s) : impl(i) {
      std::lock_guard<std::mutex> guard(impl.currentLock);
      impl.current = s;
    }
    ~Current() {
      std::lock_guard<std::mutex> guard(impl.currentLock);
      impl.current = nullptr;
    }
  } current(impl, &session);
  try {
    OutputContext ctx = context;
    // Replaces the caller's view count by the graph's. It is part of the key in opFor(), so a
    // different count would lead to separate copies.
    ctx.setViewcount(int(impl.views.size()) + 1);
    Op* op = session.opFor(node, ctx);
    // If op is null, opFor() has already recorded why. body runs only after a successful
    // validation and if the session has not been aborted meanwhile.
    if (op && op->validate(true) && !session.aborted()) body(*op, ctx);
  } catch (const std::exception& e) {
    session.reportError(name, e.what());
  } catch (...) {
    session.reportError(name, "unknown failure during the render");
  }
  return outcome(session);
}

} // namespace

RenderResult Graph::validate(const std::string& name, const OutputContext& context) {
  // The empty body is enough, because run() itself validates the op.
  return run(*_impl, name, context, {}, [](Op&, const OutputContext&) {});
}

RenderResult Graph::render(const std::string& name, const OutputContext& context, ImagePlane& plane,
                           const RenderOptions& options) {
  return run(*_impl, name, context, options, [&](Op& op, const OutputContext&) {
    Iop* iop = op.iop();
    if (!iop) {
      op.error("not an image node");
      return;
    }
    // The request announces area and channels up the tree before pixels are fetched; if it aborts,
    // the plane is not filled.
    iop->request(plane.bounds(), plane.channels(), 1);
    if (!op.aborted()) iop->fetchPlane(plane);
  });
}

RenderResult Graph::execute(const std::string& name, const OutputContext& context, const RenderOptions& options) {
  return run(*_impl, name, context, options, [&](Op& op, const OutputContext& ctx) {
    Executable* exec = op.executable();
    if (!exec) {
      op.error("not an executable node");
      return;
    }
    try {
      // ctx is run()'s own copy of the context, with the view count taken from the graph.
      exec->execute(ctx);
    } catch (const std::exception& e) {
      op.error(e.what());
    } catch (...) {
      op.error("unknown failure while executing the node");
    }
  });
}

} // namespace Qv::Image
