#pragma once

#include "Qv/Image/Knob.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Qv::Image {

class Hash;
class Op;
class OutputContext;

// The knobs of one node, in declaration order, and the rules of their changes.
//
// Building: build() runs the node's knobs() with a making closure; each bound member's value at that
// moment becomes its knob's default. Storing: store() runs knobs() with a storing closure that writes
// every knob's value at the context's frame and view into the member it is bound to in that pass.
//
// Changes: a knob whose value changes (through any Knob setter) writes the member it was built with at
// the current frame and view, then calls the change handler (the node's knob_changed) with the knob.
// While the handler runs, further changes (the node setting other knobs, or the same knob) update
// those knobs and members but do not call the handler again; neither do changes inside a
// SilentChanges scope (script loading).
//
// Knob values are read and changed on one thread at a time (the host serialises knob access).
class KnobSet {
public:
  using Declare = std::function<void(Knob_Closure&)>;
  // Answers 1 when the node handled the change.
  using ChangeHandler = std::function<int(Knob*)>;

  KnobSet();
  ~KnobSet();
  KnobSet(const KnobSet&) = delete;
  KnobSet& operator=(const KnobSet&) = delete;

  // Makes the node's knobs (op.knobs) with op.knob_changed as the change handler. Only the first call
  // makes knobs; later calls do nothing. A KnobError of a declaration leaves the set empty.
  void build(Op& op);
  // Stores the values at the context into op's members (op.knobs with a storing closure), and makes
  // the context the current one.
  void store(Op& op, const OutputContext& context);

  // The same with the declarations and handler given directly.
  void build(const Declare& declare, ChangeHandler onChange = {});
  void store(const Declare& declare, const OutputContext& context);

  bool built() const { return _built; }

  // The knob of that name; null when there is none (and for an empty name).
  Knob* find(std::string_view name) const;
  // Every knob, named or not, in declaration order.
  const std::vector<Knob*>& knobs() const { return _order; }

  // The frame and view of untimed reads and writes and of the members written on a change.
  double currentFrame() const { return _frame; }
  int currentView() const { return _view; }
  void setCurrent(double frame, int view);

  // Names of the script's views, view v (1-based) being names[v - 1]; {"left", "right"} by default.
  const std::vector<std::string>& viewNames() const { return _viewNames; }
  void setViewNames(std::vector<std::string> names) { _viewNames = std::move(names); }
  // The 1-based number of a view name, 0 when unknown.
  int viewNumber(std::string_view name) const;

  // Calls the change handler with Knob::showPanel, as the host does when the node's panel opens.
  int openPanel();
  // Whether openPanel was called (the panel is open).
  bool panelOpen() const { return _panelOpen; }

  // Takes the values (numbers, texts, channel sets, their splits and animation) and the enabled state
  // of the knobs of the same name and kind in other, and its view names, without calling the change
  // handler. Custom knobs keep their own state. Used for render copies of a node.
  void copyValuesFrom(const KnobSet& other);

  // Appends every valued knob's value at the context.
  void appendHash(Hash& hash, const OutputContext& context) const;

  // While one of these lives, changes do not call the change handler (members are still written).
  class SilentChanges {
  public:
    explicit SilentChanges(KnobSet& set) : _set(set) { ++_set._silence; }
    ~SilentChanges() { --_set._silence; }
    SilentChanges(const SilentChanges&) = delete;
    SilentChanges& operator=(const SilentChanges&) = delete;

  private:
    KnobSet& _set;
  };

  // True while the change handler runs.
  bool insideChangeHandler() const { return _insideHandler; }

  // Called by Knob after a change of its value.
  void knobChanged(Knob* knob);

  // Used by the closures of this set.
  Knob* adopt(std::unique_ptr<Knob> knob, void* storage);

private:
  std::vector<std::unique_ptr<Knob>> _owned;
  std::vector<Knob*> _order;
  std::vector<void*> _storage;  // the member each knob of _order was built with (may be null)
  ChangeHandler _onChange;
  std::vector<std::string> _viewNames{"left", "right"};
  double _frame = 1.0;
  int _view = 1;
  int _silence = 0;
  bool _insideHandler = false;
  bool _built = false;
  bool _panelOpen = false;
};

} // namespace Qv::Image
