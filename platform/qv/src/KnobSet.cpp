/*
 * Owns the knobs of a node and links them to its bound members by running one declaration function
 * in two kinds of pass. The build pass makes the knobs and reads their defaults from the members;
 * later store passes find the knobs by name and write their values at a frame and view back into
 * the members. Between passes, a changed knob is written to its member and reported to the change
 * handler. The declaration must therefore use the same names, kinds and store types in both
 * passes.
 */
#include "Qv/Image/KnobSet.h"

#include "Qv/Image/Hash.h"
#include "Qv/Image/KnobClosure.h"
#include "Qv/Image/KnobError.h"
#include "Qv/Image/OutputContext.h"

namespace Qv::Image {

namespace {

bool named(const char* name) { return name && *name; }

// The closure of the pass that makes the knobs.
class MakingClosure : public Knob_Closure {
public:
  explicit MakingClosure(KnobSet& set) : _set(set) {}

  Knob* makeKnob(int kind, int storeType, void* storage, const char* name, const char* label,
                 const void* extra) override {
    // Cleared first, so that a throw below does not leave the previous knob as the last one.
    _last = nullptr;
    checkNewName(name);
    auto knob = std::make_unique<Knob>(kind, storeType, name, label, extra);
    // The default is whatever the bound member holds at this moment, so members must be
    // initialised before build.
    knob->takeDefault(storage);
    _last = _set.adopt(std::move(knob), storage);
    return _last;
  }

  Knob* declareCustomKnob(Knob* knob, const char* name, const char* label) override {
    // Ownership is taken at once, so the knob is freed even if the name check throws.
    std::unique_ptr<Knob> owned(knob);
    _last = nullptr;
    if (!owned) return nullptr;
    checkNewName(name);
    _last = _set.adopt(std::move(owned), nullptr);
    return _last;
  }

  bool makeKnobs() const override { return true; }
  Knob* lastKnob() const override { return _last; }

private:
  void checkNewName(const char* name) const {
    // Unnamed knobs may repeat, since they are not looked up by name.
    if (named(name) && _set.find(name)) throw KnobError(name, "is declared twice");
  }

  KnobSet& _set;
  Knob* _last = nullptr;
};

// The closure of the pass that writes the values at one frame and view into the bound members.
class StoringClosure : public Knob_Closure {
public:
  StoringClosure(KnobSet& set, const OutputContext& context) : _set(set), _context(context) {}

  Knob* makeKnob(int kind, int storeType, void* storage, const char* name, const char* label,
                 const void* extra) override {
    _last = named(name) ? _set.find(name) : nullptr;
    // Storage is untyped, so the write goes ahead only if kind and store type match those of the
    // build pass.
    if (_last && _last->kind() == kind && _last->storeType() == storeType) {
      _last->storeInto(storage, _context.frame(), _context.view());
    }
    return _last;
  }

  Knob* declareCustomKnob(Knob* knob, const char* name, const char* label) override {
    // The declaration creates a new custom knob in this pass too. It is discarded in favour of the
    // one kept in the set.
    delete knob;
    _last = named(name) ? _set.find(name) : nullptr;
    return _last;
  }

  bool makeKnobs() const override { return false; }
  Knob* lastKnob() const override { return _last; }

private:
  KnobSet& _set;
  OutputContext _context;
  Knob* _last = nullptr;
};

} // namespace

KnobSet::KnobSet() = default;
KnobSet::~KnobSet() = default;

// A second call does nothing. If the declaration throws, the set is emptied and stays unbuilt, so
// build can be tried again.
void KnobSet::build(const Declare& declare, ChangeHandler onChange) {
  if (_built) return;
  try {
    MakingClosure f(*this);
    if (declare) declare(f);
  } catch (...) {
    _owned.clear();
    _order.clear();
    _storage.clear();
    throw;
  }
  // Installed after the declaration has finished, so making knobs does not call the handler.
  _onChange = std::move(onChange);
  _built = true;
}

void KnobSet::store(const Declare& declare, const OutputContext& context) {
  // Remembers the frame and view, so that a later knobChanged writes its member for the same ones.
  setCurrent(context.frame(), context.view());
  StoringClosure f(*this, context);
  if (declare) declare(f);
}

// _order and _storage run in parallel: knobChanged uses a knob's index to find its member. Custom
// knobs have null there.
Knob* KnobSet::adopt(std::unique_ptr<Knob> knob, void* storage) {
  knob->attach(this);
  _order.push_back(knob.get());
  _storage.push_back(storage);
  _owned.push_back(std::move(knob));
  return _order.back();
}

Knob* KnobSet::find(std::string_view name) const {
  if (name.empty()) return nullptr;
  for (Knob* k : _order) {
    if (k->name() == name) return k;
  }
  return nullptr;
}

void KnobSet::setCurrent(double frame, int view) {
  _frame = frame;
  _view = view;
}

// Views count from 1, which leaves 0 free to mean an unknown name.
int KnobSet::viewNumber(std::string_view name) const {
  for (std::size_t i = 0; i < _viewNames.size(); ++i) {
    if (_viewNames[i] == name) return static_cast<int>(i) + 1;
  }
  return 0;
}

int KnobSet::openPanel() {
  _panelOpen = true;
  // The panel counts as open even if no handler runs.
  if (!_onChange || _insideHandler) return 0;
  _insideHandler = true;
  // Clears the flag on the way out, even if the handler throws.
  struct Reset {
    bool& flag;
    ~Reset() { flag = false; }
  } reset{_insideHandler};
  return _onChange(Knob::showPanel);
}

void KnobSet::knobChanged(Knob* knob) {
  for (std::size_t i = 0; i < _order.size(); ++i) {
    if (_order[i] == knob) {
      // The member is updated before the handler runs, and also while changes are silent, so it
      // stays in step with the knob.
      knob->storeInto(_storage[i], _frame, _view);
      break;
    }
  }
  // A knob changed from inside the handler is stored but does not call the handler again, which
  // prevents endless recursion.
  if (!_onChange || _insideHandler || _silence > 0) return;
  _insideHandler = true;
  struct Reset {
    bool& flag;
    ~Reset() { flag = false; }
  } reset{_insideHandler};
  _onChange(knob);
}

void KnobSet::appendHash(Hash& hash, const OutputContext& context) const {
  // Knobs are added in declaration order, so reordering declarations can change the hash.
  for (const Knob* k : _order) k->appendHash(hash, context);
}

void KnobSet::copyValuesFrom(const KnobSet& other) {
  SilentChanges silent(*this);
  _viewNames = other._viewNames;
  for (const Knob* from : other._order) {
    Knob* to = find(from->name());
    // Knobs are paired by name and kind. One without a partner is skipped and keeps its value.
    if (!to || to->kind() != from->kind()) continue;
    switch (to->valueType()) {
      case KnobValueType::Number:
      case KnobValueType::Text:
      case KnobValueType::Label:
      case KnobValueType::Channels:
        to->setWholeValue(from->wholeValue());
        break;
      default:
        break;
    }
    // The enabled state is copied for custom knobs too, though their values are not.
    to->enable(from->isEnabled());
  }
}

} // namespace Qv::Image
