#pragma once

#include "Qv/Image/OutputContext.h"

#include <set>

namespace Qv::Image {

class Op;

// A node that does work of its own when the host runs it (a file writer, an analysis pass). Failures
// are reported with Op::error (or thrown; the host turns an exception into the node's error).
//
// The host runs an executable over frames (Graph::executeFrames, `tembra execute`) on the node's own
// op, whose knobs the script saves:
//   beginExecuting();
//   for each frame, ascending, and each view of views() (every view when null):
//     the op's output context is set to (frame, view) and its knob values stored at it;
//     skipForContext(context) true: the frame is skipped;
//     the op is validated (its inputs rendered at the contexts it asks for);
//     execute(context)  (by default execute());
//   endExecuting();   (also after a failure or a cancel)
// Knob changes made by these calls take effect at once: the next frame sees them, and the saved
// script keeps them.
class Executable {
public:
  explicit Executable(Op* op = nullptr) : _op(op) {}
  virtual ~Executable();

  // The op this interface belongs to (null when it was not given).
  Op* op() const { return _op; }

  virtual void beginExecuting() {}
  virtual void endExecuting() {}
  // True to leave out the frame and view of the context.
  virtual bool skipForContext(const OutputContext&) const { return false; }
  // The host views (1-based) to execute in; null for every view of the script.
  virtual const std::set<int>* views() { return nullptr; }
  // How the views are executed: 0, each view of views() in turn at each frame (the only mode here).
  virtual int execViewMode() const { return 0; }
  // True for a file writer: the host renders it with the script (`tembra render`); other executables
  // (analyses) run only when asked for by name (`tembra execute`).
  virtual bool writesFiles() const { return false; }

  // Executes one frame and view; the default calls execute().
  virtual void execute(const OutputContext& context);
  // Executes at the op's current output context. Default: nothing.
  virtual void execute() {}

private:
  Op* _op;
};

} // namespace Qv::Image
