// The host's execute panel: Graph::executeFrames runs the Executable protocol on a node's first op.

#include "GraphInternals.h"
#include "Qv/Image/Executable.h"
#include "Qv/Image/FrameRangeCover.h"
#include "Qv/Image/KnobSet.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <optional>

namespace Qv::Image {

namespace {

RenderResult Failed(const std::string& node, const std::string& text) {
  RenderResult result;
  result.node = node;
  result.error = text;
  return result;
}

// Runs body, turning what it throws into the op's error.
void Guarded(Op& op, const char* what, const std::function<void()>& body) {
  try {
    body();
  } catch (const std::exception& e) {
    op.error(e.what());
  } catch (...) {
    op.error(std::string("unknown failure while ") + what);
  }
}

// While it lives, the first op of a node belongs to a render session: its inputs are render copies at
// the contexts it asks for, and its errors are the session's. Afterwards it is back at its own context.
class FirstOpInSession {
public:
  FirstOpInSession(Op& op, RenderSession& session) : _op(op), _context(op.outputContext()) {
    _op.node()->session = &session;
    _op.node()->forget();
    _op.invalidate();
  }
  ~FirstOpInSession() {
    _op.node()->session = nullptr;
    _op.node()->forget();
    _op.close();
    _op.setOutputContext(_context);
    try {
      _op.knobSet().store(_op, _context);
    } catch (...) {
      // The values stay as the last frame left them; the next store sets them.
    }
    _op.invalidate();
    _op.clearError();
  }
  FirstOpInSession(const FirstOpInSession&) = delete;
  FirstOpInSession& operator=(const FirstOpInSession&) = delete;

private:
  Op& _op;
  OutputContext _context;
};

} // namespace

void Op::withRenderInputs(const std::function<void()>& work) {
  Node* own = node();
  if (!own || own->session || !own->graph || !own->graphNode || own->graphNode->first.get() != this) {
    work();
    return;
  }
  Graph::Impl& impl = *own->graph;
  std::string failure;
  {
    std::lock_guard<std::mutex> guard(impl.renderLock);
    RenderSession session(impl, RenderOptions());
    const OutputContext context = outputContext();
    FirstOpInSession inSession(*this, session);
    setOutputContext(context);
    work();
    if (hasError()) failure = errorText();
  }
  // Leaving the session clears the op's error: what work reported stays.
  if (!failure.empty()) error(failure);
}

RenderResult Graph::executeFrames(const std::string& name, const std::vector<int>& frames,
                                  const RenderOptions& options) {
  Impl& impl = *_impl;
  GraphNode* node = impl.find(name);
  if (!node || !node->first) return Failed(name, "there is no node named " + name);
  Op& op = *node->first;
  Executable* exec = op.executable();
  if (!exec) return Failed(name, "not an executable node");
  std::vector<int> ordered = frames;
  std::sort(ordered.begin(), ordered.end());
  ordered.erase(std::unique(ordered.begin(), ordered.end()), ordered.end());

  std::optional<FrameRangeCover> cover;
  if (!ordered.empty()) cover.emplace(*this, ordered.front(), ordered.back());
  std::lock_guard<std::mutex> guard(impl.renderLock);
  impl.freeRetiredFirstOpInputs();
  op.clearError();
  Guarded(op, "beginning the execution", [&] { exec->beginExecuting(); });
  RenderResult result;
  result.ok = !op.hasError();
  if (!result.ok) result = Failed(name, op.errorText());
  for (std::size_t f = 0; result.ok && f < ordered.size(); ++f) {
    std::vector<int> views;
    Guarded(op, "asking for the views to execute", [&] {
      if (const std::set<int>* wanted = exec->views()) {
        for (int v : *wanted)
          if (v >= 1 && v <= int(impl.views.size())) views.push_back(v);
      } else {
        for (int v = 1; v <= int(impl.views.size()); ++v) views.push_back(v);
      }
    });
    for (std::size_t i = 0; result.ok && i < views.size(); ++i) {
      OutputContext ctx(ordered[f], views[i], int(impl.views.size()) + 1);
      RenderSession session(impl, options);
      {
        std::lock_guard<std::mutex> current(impl.currentLock);
        impl.current = &session;
      }
      {
        FirstOpInSession inSession(op, session);
        Guarded(op, "executing the node", [&] {
          op.setOutputContext(ctx);
          op.knobSet().store(op, ctx);
          if (exec->skipForContext(ctx)) return;
          if (op.validate(true) && !session.aborted()) exec->execute(ctx);
        });
      }
      {
        std::lock_guard<std::mutex> current(impl.currentLock);
        impl.current = nullptr;
      }
      if (session.failed()) {
        result = Failed(session.errorNode(), session.errorText());
      } else if (session.cancelled()) {
        result = RenderResult();
        result.cancelled = true;
        result.error = "the render was cancelled";
      }
    }
  }
  const bool wasOk = result.ok;
  op.clearError();
  Guarded(op, "ending the execution", [&] { exec->endExecuting(); });
  if (op.hasError() && wasOk) result = Failed(name, op.errorText());
  op.clearError();
  return result;
}

} // namespace Qv::Image
