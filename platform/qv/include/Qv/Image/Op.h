#pragma once

#include "Qv/Image/Description.h"
#include "Qv/Image/Format.h"
#include "Qv/Image/Hash.h"
#include "Qv/Image/OutputContext.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Qv::Image {

class Executable;
class Iop;
class Knob;
class Knob_Closure;
class KnobSet;
class Node;
class PreValidateContext;
class ViewerContext;

// The base of every node. The host makes one Op per (script node, output context): the first op of a
// node (made for the script's first frame and view 1) holds the knob values the script edits; every
// render makes render copies of it for the contexts it needs, each with a copy of the knob values
// stored at its frame and view, so one Op is only ever asked about one frame and view. Custom knobs
// are not copied: a copy reaches their state through firstOp(). Nodes are made only through their
// registered Description.
//
// Order of calls on an op: construction, knobs (once), knob values stored at the context,
// setOutputContext, doPreValidate, _validate (through validate), requests, then rendering (Iop);
// _invalidate when knobs or inputs change, _close at the end of a render, destruction.
class Op {
public:
  using Constructor = Op* (*)(Node*);

  // A registered node class. A plug-in defines one static Description per node class; its constructor
  // registers it while the plug-in loads. Registration is refused (and reported by the loader) for a
  // null or empty name or constructor, a name that is already registered, or a build stamp of another
  // interface version.
  class Description : public Qv::Image::Description {
  public:
    const char* name = nullptr;
    Constructor constructor = nullptr;

    Description(const char* name, Constructor constructor, const char* buildStamp = QV_IMAGE_BUILD_STAMP);
    Description(const Description&) = delete;
    Description& operator=(const Description&) = delete;

    // Registers this description under name; answers whether it was accepted.
    bool add(const char* name);

    // The registered description of a class, or null.
    static const Description* find(const std::string& className);
    // Every registered class name, sorted.
    static std::vector<std::string> classNames();
  };

  // What a selection handle (SelectionHandleKind, ViewerContext::addSelectionHandle) is told when the
  // selection of a 3-D viewer changes: the viewer event that changed it (PUSH for a click), the op now
  // selected (null when the selection was emptied) and the viewer.
  struct EventContext {
    int event = 0;
    Op* object = nullptr;
    ViewerContext* viewer = nullptr;
  };

  explicit Op(Node* node);
  virtual ~Op();
  Op(const Op&) = delete;
  Op& operator=(const Op&) = delete;

  // ---- Identity ----
  virtual const char* Class() const = 0;
  virtual const char* node_help() const = 0;
  virtual const char* displayName() const { return Class(); }
  // The node's name in the script.
  const std::string& node_name() const;
  Node* node() const { return _node; }
  // The first op of this node (itself when it is the first).
  Op* firstOp() const;
  // This op as an image node, or null.
  virtual Iop* iop() { return nullptr; }
  // This op as an executable (a node that writes files), or null.
  virtual Executable* executable() { return nullptr; }

  // ---- Knobs ----
  virtual void knobs(Knob_Closure&) {}
  // Called when a knob's value changed, with Knob::showPanel when the panel opens. Answers 1 when handled.
  // A changed knob of a first op also invalidates the first ops of its graph (what they computed outside
  // a render is computed again).
  virtual int knob_changed(Knob*) { return 0; }
  // The knob of that name, or null.
  Knob* knob(const char* name) const;
  KnobSet& knobSet() const { return *_knobSet; }

  // ---- Inputs ----
  virtual int minimum_inputs() const { return 1; }
  virtual int maximum_inputs() const { return 1; }
  // Whether input n may be left unconnected (an unconnected input is a "Black" node either way).
  virtual bool optional_input(int n) const { return n >= minimum_inputs(); }
  // Number of host-side inputs that input n is split into (one per frame and view it needs).
  virtual int split_input(int) const { return 1; }
  // The context of split `offset` of input n, written into ctx and returned. Default: this op's own.
  virtual const OutputContext& inputContext(int n, int offset, OutputContext& ctx) const;
  // The label of input n; buffer holds at least 256 characters for a node that builds its label.
  virtual const char* input_label(int, char*) const { return ""; }

  // Number of inputs the node shows: between minimum_inputs() and maximum_inputs().
  int node_inputs() const;
  // Flat number of split `offset` of input n; -1 when n or offset is out of range.
  int inputNumber(int n, int offset) const;
  // Total number of host-side inputs (all splits of all inputs).
  int inputs() const;
  // The op on flat input number n ("Black" for an unconnected input); null when n is out of range.
  // Inputs are connected when the op is validated (or on first use).
  Op* input(int n) const;
  // Split `offset` of input n; null when absent.
  Op* input(int n, int offset) const;
  Op* input0() const { return input(0); }

  // ---- Child ops ----
  // A node may own ops that it renders through (a Blur of one of its inputs): made with the node's own
  // Node, their parent set to the node, their inputs set directly. A child op reads only the inputs set
  // on it (unset ones are absent) and reports its errors as its parent node's.
  void parent(Op* op) { _parent = op; }
  Op* parent() const { return _parent; }
  // Sets flat input n of a child op (grows the input list; null disconnects) and invalidates it.
  void set_input(int n, Op* op);

  // ---- The script ----
  // The script's format, frame range and view names (view v is viewName(v); "" when out of range).
  const Format& scriptFormat() const;
  int scriptFirstFrame() const;
  int scriptLastFrame() const;
  std::string viewName(int view) const;

  // ---- Context and validation ----
  const OutputContext& outputContext() const { return _context; }
  virtual void setOutputContext(const OutputContext& context);
  // Pre-validation: 0 means go on; any other value stops validation (the node's error says why).
  virtual int doPreValidate(ViewerContext* = nullptr, PreValidateContext* = nullptr) { return 0; }
  // Validates once per render: pre-validation, then _validate. Exceptions from the node become its
  // error. Answers false when the node has an error afterwards.
  bool validate(bool forReal = true);
  bool validated() const { return _validated.load(); }
  // Validates again even when validated: invalidate, then validate. Answers as validate.
  bool force_validate(bool forReal = true);
  // The hash of everything that changes the output: class, knob values at this context, append(),
  // the hashes of the validated inputs. Set by validate.
  const Hash& hash() const { return _hash; }
  // Adds the node's own values to its hash; nodes call the base first.
  virtual void append(Hash&) {}
  void invalidate();
  void close();

  // ---- Viewer (see Viewer.h) ----
  // Registers what the node draws for a viewer. Default: the draw handles of the knobs whose
  // build_handle answers true.
  virtual void build_handles(ViewerContext* context);
  // Draws the node's own overlay (after add_draw_handle). Default: nothing.
  virtual void draw_handle(ViewerContext*) {}
  // Whether the node draws in the viewer: 0 no; bit 1 yes. Default: 1 when a knob's build_handle does.
  virtual int doAnyHandles(ViewerContext* context);
  // Registers this op's draw_handle for the draw pass.
  void add_draw_handle(ViewerContext* context);
  // Whether the node's panel is open (the command-line host opens every node's panel).
  bool panel_visible() const;
  // The frame and view the viewer and the panel show (UIContext).
  const OutputContext& uiContext() const;
  // Asks the active viewer to build the node's handles again before its next event (update_handles),
  // or to render the image again before it next draws (asapUpdate). Counted in redrawRequests().
  void update_handles() const;
  void asapUpdate() const;
  // True while the host is busy with work that a node should not wait for (never in this host).
  static bool tembraBusy() { return false; }
  // Forgets the requests made of this node in this render (its requested box and channels).
  void forget_request();
  // The request pass of the process. A node that starts requesting its inputs afresh (at another
  // frame) increases it; an image node's first request in a new pass replaces what was requested of
  // it in earlier passes, where requests within one pass add up.
  static std::atomic<int> current_request_pass;
  // Moves the op to a context (its output context and its knob values there).
  void gotoContext(const OutputContext& context, bool update = true);
  // Runs work with this first op's inputs connected as in a render (render copies at the frames and
  // views the op asks for, as an execution has them), so that a knob handler can read its inputs at
  // other frames and views; outside it, a first op's input at its own context is its source's first op,
  // and at another context an op of the source made for that context. Afterwards the op is back at its
  // context with the knob values work left. An op already in a render, or no op of a graph, runs work as
  // it is. Work's errors stay on the op.
  void withRenderInputs(const std::function<void()>& work);

  // ---- Reporting (thread-safe) ----
  // Sets the node's error; the text is shown as it is (never used as a format). A render that ends
  // with an error set on any node is a failed render. The first error of a render is kept.
  void error(const char* text);
  void error(const std::string& text) { error(text.c_str()); }
  bool hasError() const;
  std::string errorText() const;
  void clearError();
  // True when the render was aborted (by an error, a cancel or the test-abort hook).
  bool aborted() const;
  // True when the render was cancelled by the user (or the test-abort hook).
  bool cancelled() const;
  // A message box of the node (type '!', 'i' or '?', see Message.h) with printf-style formatting of
  // the text; pass "%s" and the text for a text that must be shown as it is. Answers 1 when a
  // question was answered yes, else 0.
  int message_f(char type, const char* format, ...) const __attribute__((format(printf, 3, 4)));
  // A warning of the node: logged, never a failure.
  void warning(const char* text) const;
  void warning(const std::string& text) const { warning(text.c_str()); }
  // Progress of the node's current work, 0..1 (values outside are clamped, NaN shown as 0).
  void progressFraction(double fraction, int statusFlags = 0);
  void progressMessage(const char* text);
  void progressDismiss();

protected:
  virtual void _validate(bool) {}
  virtual void _invalidate() {}
  virtual void _close() {}

private:
  friend class Node;
  Node* _node;
  Op* _parent = nullptr;
  std::vector<Op*> _childInputs;
  std::unique_ptr<KnobSet> _knobSet;
  OutputContext _context;
  Hash _hash;
  std::atomic<bool> _validated{false};
  bool _validating = false;
  std::recursive_mutex _validateLock;
  mutable std::mutex _errorLock;
  std::string _error;
  bool _hasError = false;
};

} // namespace Qv::Image
