/*
 * Holds one named parameter whose kind is fixed at construction and decides whether it carries
 * numbers, text, channels, a label or no value. The value has a shared copy plus optional copies
 * per view, and readView and writeView pick between them. Numbers set through setValueAt or
 * setWholeValue pass checkedNumber, which throws KnobError on bad input, while valueAt evaluates
 * any animation and clamps instead of throwing. Number, text and channel setters report a real
 * change to the owner through changed(). storeInto copies the value for a frame and view into
 * typed storage, and takeDefault reads such storage to set the default.
 */
#include "Qv/Image/Knob.h"

#include "KnobNoValue.h"

#include "Qv/Image/Hash.h"
#include "Qv/Image/KnobError.h"
#include "Qv/Image/KnobSet.h"
#include "Qv/Image/OutputContext.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <ostream>
#include <set>

namespace Qv::Image {

namespace {

// Recognised by its address, not its text: the constructor compares pointers, so another string
// with the same characters is treated as an ordinary label.
const char kInvisibleLabel[] = "";
// The address of this object is the showPanel sentinel; it is never used as a knob.
alignas(Knob) unsigned char showPanelSentinel[1];

// std::to_chars writes the shortest digits that read back as the same double, whatever the locale.
// It adds no terminating zero, so the string is built from the pointer range; 64 bytes are ample
// for that form.
std::string numberText(double v) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, v);
  return std::string(buffer, result.ptr);
}

// Kinds listed here are rounded in both checkedNumber and valueAt, so a new whole-number kind must
// be added here or it will keep fractions.
bool isIntegerKind(int kind) {
  return kind == IntKnobKind || kind == EnumerationKnobKind || kind == BoolKnobKind || kind == ViewPairKnobKind ||
         kind == ColorChipKnobKind;
}

// The whole numbers a knob of an integer kind holds.
double lowestInteger(int kind) { return kind == ColorChipKnobKind ? 0.0 : double(std::numeric_limits<int>::min()); }
// Both 32-bit limits are exact as doubles, so comparing and clamping against them loses nothing.
double highestInteger(int kind) {
  return kind == ColorChipKnobKind ? double(std::numeric_limits<unsigned>::max()) : double(std::numeric_limits<int>::max());
}

// The pointer must be null or lead to a zero-terminated string, since the cast cannot check it.
std::string textOf(const void* extra) { return extra ? static_cast<const char*>(extra) : ""; }

} // namespace

const char* const INVISIBLE = kInvisibleLabel;
// Compare this pointer only; there is a single byte behind it and no constructed knob, so reading
// through it is undefined.
Knob* const Knob::showPanel = reinterpret_cast<Knob*>(showPanelSentinel);

// The meaning of extra depends on kind: an option list, an array shape, an int group code or a C
// string. Its type is erased, so a pointer that does not match the kind is misread without
// warning. A store type that does not fit, an impossible shape or an unknown kind throws, and no
// knob comes into being.
Knob::Knob(int kind, int storeType, const char* name, const char* label, const void* extra)
    : _name(name ? name : ""), _kind(kind), _storeType(storeType) {
  if (label == INVISIBLE) {
    _labelInvisible = true;
  } else if (label) {
    _label = label;
  }
  // Ties the store type to the kind, because storeInto and takeDefault later cast an untyped
  // pointer on the strength of it. NoStore fits every kind.
  auto requireStore = [&](std::initializer_list<int> allowed) {
    if (storeType == NoStore) return;
    for (int s : allowed) {
      if (s == storeType) return;
    }
    throw KnobError(_name, "store type " + std::to_string(storeType) + " does not fit a knob of kind " +
                               std::to_string(kind) + " (" + kindName() + ")");
  };
  switch (kind) {
    case ObsoleteKnobKind:
    case SpacerKnobKind:
      break;
    case StringKnobKind:
      requireStore({StringStore});
      _valueType = KnobValueType::Text;
      break;
    case IntKnobKind:
      requireStore({IntStore});
      _valueType = KnobValueType::Number;
      _elementCount = 1;
      break;
    case EnumerationKnobKind:
      requireStore({IntStore});
      _valueType = KnobValueType::Number;
      _elementCount = 1;
      // The option array must end with a null pointer, which stops the loop. Without a list
      // _options stays empty, and checkedNumber then accepts any 32-bit integer.
      if (extra) {
        for (auto options = static_cast<const char* const*>(extra); *options; ++options) _options.emplace_back(*options);
      }
      break;
    case BoolKnobKind:
      requireStore({BoolStore, IntStore});
      _valueType = KnobValueType::Number;
      _elementCount = 1;
      break;
    case ColorChipKnobKind:
      requireStore({UnsignedStore});
      _valueType = KnobValueType::Number;
      _elementCount = 1;
      break;
    case FloatKnobKind:
    case XYKnobKind:
    case XYZKnobKind:
    case AColorKnobKind:
    case ArrayKnobKind:
      requireStore({FloatStore, DoubleStore});
      _valueType = KnobValueType::Number;
      // An array starts with one element and keeps it when no shape is given. A shape of 3 columns
      // and 2 rows raises the count to 6.
      _elementCount = kind == FloatKnobKind ? 1 : kind == XYKnobKind ? 2 : kind == XYZKnobKind ? 3 : kind == AColorKnobKind ? 4 : 1;
      if (kind == ArrayKnobKind && extra) {
        const auto* shape = static_cast<const KnobArrayShape*>(extra);
        // Checked before multiplying, so the product is between 1 and 4096 and cannot overflow.
        if (shape->columns < 1 || shape->rows < 1 || shape->columns > 64 || shape->rows > 64) {
          throw KnobError(_name, "an array of " + std::to_string(shape->columns) + " x " + std::to_string(shape->rows) +
                                     " elements is not possible (1 to 64 each)");
        }
        _elementCount = shape->columns * shape->rows;
      }
      break;
    case TabKnobKind:
    case ToolbarKnobKind:
      _groupCode = extra ? *static_cast<const int*>(extra) : 0;
      break;
    case CustomKnobKind:
      _valueType = KnobValueType::Custom;
      break;
    case ScriptButtonKnobKind:
    case ButtonKnobKind:
      _script = textOf(extra);
      break;
    case TextKnobKind:
      _valueType = KnobValueType::Label;
      // Goes into the shared value, so the snapshot at the end of the constructor makes it part of
      // the default too.
      _value.shared.text = textOf(extra);
      break;
    case LinkKnobKind:
      _linkTarget = textOf(extra);
      break;
    case ViewPairKnobKind:
      requireStore({ViewPairStore});
      _valueType = KnobValueType::Number;
      _elementCount = 2;
      break;
    case ChannelSetKnobKind:
      requireStore({ChannelSetStore});
      _valueType = KnobValueType::Channels;
      break;
    default:
      throw KnobError(_name, "unknown knob kind " + std::to_string(kind));
  }
  // A kind that left the value type at None has nothing to copy, so asking it for storage is an
  // error. Obsolete and custom knobs are exempt and may be given any store type.
  if (kind != ObsoleteKnobKind && kind != CustomKnobKind && _valueType == KnobValueType::None && storeType != NoStore) {
    throw KnobError(_name, "a knob of kind " + std::to_string(kind) + " (" + kindName() + ") holds no value (store type " +
                               std::to_string(storeType) + ")");
  }
  // Kinds without numbers get zero elements, a size that setWholeValue also insists on.
  _value.shared.elements.resize(static_cast<std::size_t>(_elementCount));
  if (kind == ViewPairKnobKind) {
    _value.shared.elements[0].constant = 1;
    _value.shared.elements[1].constant = 2;
  }
  // Must come last, after the elements are sized and the view pair is set to 1 and 2, or
  // not_default() would report a new knob as altered.
  _default = _value;
}

// The closure argument is unnamed and unused; it only selects this overload, which makes a custom
// knob without a store.
Knob::Knob(Knob_Closure*, const char* name, const char* label) : Knob(CustomKnobKind, NoStore, name, label, nullptr) {}

Knob::~Knob() = default;

const char* Knob::kindName() const {
  switch (_kind) {
    case ObsoleteKnobKind: return "obsolete";
    case StringKnobKind: return "string";
    case IntKnobKind: return "int";
    case EnumerationKnobKind: return "enumeration";
    case BoolKnobKind: return "bool";
    case FloatKnobKind: return "float";
    case ArrayKnobKind: return "array";
    case XYKnobKind: return "xy";
    case XYZKnobKind: return "xyz";
    case AColorKnobKind: return "colour with alpha";
    case TabKnobKind: return "tab";
    case CustomKnobKind: return "custom";
    case ScriptButtonKnobKind: return "script button";
    case SpacerKnobKind: return "spacer";
    case TextKnobKind: return "text";
    case ButtonKnobKind: return "button";
    case LinkKnobKind: return "link";
    case ViewPairKnobKind: return "view pair";
    case ToolbarKnobKind: return "toolbar";
    case ChannelSetKnobKind: return "channel set";
    case ColorChipKnobKind: return "colour";
    default: return "unknown";
  }
}

const char* Knob::Class() const { return kindName(); }

bool Knob::holdsWholeNumbers() const { return isIntegerKind(_kind); }

void Knob::enable(bool enabled) {
  if (enabled) {
    clearFlag(KNOB_DISABLED);
  } else {
    setFlag(KNOB_DISABLED);
  }
}

// Recording a range does not alter the value. The limits take effect in checkedNumber and valueAt,
// and only while KNOB_FORCE_RANGE is set. Equal limits are allowed and pin the value.
void Knob::setRange(double min, double max) {
  if (!std::isfinite(min) || !std::isfinite(max) || min > max) {
    throw KnobError(_name, "range " + numberText(min) + " to " + numberText(max) + " is not a finite, ordered range");
  }
  _hasRange = true;
  _rangeMin = min;
  _rangeMax = max;
}

// A knob without an owner works at frame 1 and, in currentView(), view 0, which selects the shared
// value.
double Knob::currentFrame() const { return _owner ? _owner->currentFrame() : 1.0; }

int Knob::currentView() const { return _owner ? _owner->currentView() : 0; }

void Knob::requireNumbers(const char* what) const {
  if (_valueType != KnobValueType::Number) {
    throw KnobError(_name, std::string("a knob of kind ") + kindName() + " has no numbers to " + what);
  }
}

// Accepts -1 as well as real indexes. Methods built on forChosen take it as all elements, while
// valueAt takes it as the first. A knob with three elements accepts -1 to 2.
void Knob::checkIndex(int index) const {
  if (index < -1 || index >= _elementCount) {
    throw KnobError(_name, "element " + std::to_string(index) + " is out of range (the knob has " +
                               std::to_string(_elementCount) + (_elementCount == 1 ? " element)" : " elements)"));
  }
}

// Bool knobs are left out because clamping comes before the true or false test: a range of 1 to 5
// would turn 0 into 1, so the knob could not be false.
bool Knob::forcesRange() const { return _hasRange && hasFlag(KNOB_FORCE_RANGE) && _kind != BoolKnobKind; }

// The order matters: reject non-finite input, clamp to a forced range, then round and test the
// limits. An int knob forced to 0 to 10 takes 12.7 as 10; without a forced range it becomes 13.
// Clamping first also lets a huge input pass when the range brings it back within the integer
// limits.
double Knob::checkedNumber(double v) const {
  if (!std::isfinite(v)) throw KnobError(_name, numberText(v) + " is not a finite number");
  if (forcesRange()) v = std::clamp(v, _rangeMin, _rangeMax);
  if (!isIntegerKind(_kind)) return v;
  if (_kind == BoolKnobKind) return v != 0.0 ? 1.0 : 0.0;
  const double rounded = std::round(v);
  if (rounded < lowestInteger(_kind) || rounded > highestInteger(_kind)) {
    throw KnobError(_name, numberText(v) + (_kind == ColorChipKnobKind ? " is not a colour word (0 to 0xFFFFFFFF)"
                                                                        : " is outside the range of a 32-bit integer"));
  }
  // Tested after rounding. With three options 2.4 becomes index 2 and is accepted, while 2.5
  // rounds to 3 and throws. The emptiness test also keeps size() - 1 in the message from wrapping
  // round.
  if (_kind == EnumerationKnobKind && !_options.empty() &&
      (rounded < 0 || rounded >= static_cast<double>(_options.size()))) {
    throw KnobError(_name, numberText(v) + " is not an option index (0 to " + std::to_string(_options.size() - 1) + ")");
  }
  return rounded;
}

// A view that was not split, or any view below 1, falls back to the shared value. The result is a
// reference into _value, so it must not be kept across a change to the views.
const KnobViewValue& Knob::readView(int view) const {
  if (view >= 1) {
    auto it = _value.views.find(view);
    if (it != _value.views.end()) return it->second;
  }
  return _value.shared;
}

// Does not create a copy for the view. Writing to an unsplit view therefore changes the shared
// value, which every other unsplit view reads too; call splitView first to keep an edit to one
// view.
KnobViewValue& Knob::writeView(int view) {
  if (view >= 1) {
    auto it = _value.views.find(view);
    if (it != _value.views.end()) return it->second;
  }
  return _value.shared;
}

namespace {

// A negative index visits every element. There is no bounds check here, so callers run checkIndex
// first. Elements may be const, which lets readers and writers share the helper.
template <class Elements, class F> void forChosen(Elements& elements, int index, F&& f) {
  if (index < 0) {
    for (auto& e : elements) f(e);
  } else {
    f(elements[static_cast<std::size_t>(index)]);
  }
}

void checkTime(const std::string& name, double time) {
  if (!std::isfinite(time)) throw KnobError(name, "time " + numberText(time) + " is not a finite frame");
}

} // namespace

double Knob::value(int index, int view) const { return valueAt(currentFrame(), index, view); }

// Starts from the curve or the constant, then applies the forced range, rounding and the kind's
// limits. Unlike checkedNumber it brings an out-of-range number to the nearest limit, so a curve
// that strays between its keys does not make a read throw.
double Knob::valueAt(double time, int index, int view) const {
  requireNumbers("read");
  checkIndex(index);
  checkTime(_name, time);
  const KnobElement& e = readView(view).elements[static_cast<std::size_t>(std::max(index, 0))];
  double v = e.animated ? e.curve.evaluate(time, e.constant) : e.constant;
  // A curve between extreme keys can give NaN: the knob's default stands in.
  if (std::isnan(v)) v = defaultValue().shared.elements[static_cast<std::size_t>(std::max(index, 0))].constant;
  if (forcesRange()) v = std::clamp(v, _rangeMin, _rangeMax);
  if (!isIntegerKind(_kind)) return v;
  v = std::round(v);
  if (_kind == BoolKnobKind) return v != 0.0 ? 1.0 : 0.0;
  // A smooth curve overshoots its keys: integers stay within what the knob holds.
  double high = highestInteger(_kind);
  double low = lowestInteger(_kind);
  // With three options, a curve reading of 2.7 rounds to 3 and is brought down to index 2. Without
  // options the 32-bit limits apply.
  if (_kind == EnumerationKnobKind && !_options.empty()) {
    low = 0;
    high = static_cast<double>(_options.size() - 1);
  }
  return std::clamp(v, low, high);
}

bool Knob::setValue(double value, int index, int view) { return setValueAt(value, currentFrame(), index, view); }

// An animated element gets a key at the given time; any other takes the number as its constant and
// ignores the time. With index -1 both can happen in one call. All checks run before the first
// write, so a throw leaves the value as it was, and changed() runs at most once however many
// elements are written.
bool Knob::setValueAt(double value, double time, int index, int view) {
  requireNumbers("set");
  checkIndex(index);
  checkTime(_name, time);
  const double v = checkedNumber(value);
  bool changedAny = false;
  forChosen(writeView(view).elements, index, [&](KnobElement& e) {
    if (e.animated) {
      // The compound assignment does not short-circuit, so the key is still set when an earlier
      // element has already changed.
      changedAny |= e.curve.setKey(time, v);
    } else if (e.constant != v) {
      e.constant = v;
      changedAny = true;
    }
  });
  if (changedAny) changed();
  return changedAny;
}

// Only raises the flag: no key is added and changed() is not called. From here on setValueAt
// writes keys for these elements.
void Knob::setAnimated(int index, int view) {
  requireNumbers("animate");
  checkIndex(index);
  forChosen(writeView(view).elements, index, [](KnobElement& e) { e.animated = true; });
}

// Looks at the flag, not the keys, so an element that has lost all its keys through removeAllKeys
// still counts as animated.
bool Knob::isAnimated(int index, int view) const {
  if (_valueType != KnobValueType::Number) return false;
  checkIndex(index);
  bool any = false;
  forChosen(readView(view).elements, index, [&](const KnobElement& e) { any |= e.animated; });
  return any;
}

bool Knob::hasKeyAt(double time, int index, int view) const {
  if (_valueType != KnobValueType::Number) return false;
  checkIndex(index);
  bool any = false;
  forChosen(readView(view).elements, index, [&](const KnobElement& e) { any |= e.animated && e.curve.hasKey(time); });
  return any;
}

// The set sorts the times and merges equal ones. Keys at 1 and 10 on one element and at 10 and 20
// on another give 1, 10, 20, so keyCount returns 3, not 4.
std::vector<double> Knob::keyTimes(int index, int view) const {
  if (_valueType != KnobValueType::Number) return {};
  checkIndex(index);
  std::set<double> times;
  forChosen(readView(view).elements, index, [&](const KnobElement& e) {
    if (!e.animated) return;
    for (const KnobKey& k : e.curve.keys()) times.insert(k.time);
  });
  return {times.begin(), times.end()};
}

int Knob::keyCount(int index, int view) const { return static_cast<int>(keyTimes(index, view).size()); }

// The animated flag stays up even when the last key goes, so the next setValueAt makes a key
// again. Elements without a key at this time are skipped, and false means no element had one.
bool Knob::deleteKeyAt(double time, int index, int view) {
  requireNumbers("delete keys of");
  checkIndex(index);
  bool changedAny = false;
  forChosen(writeView(view).elements, index, [&](KnobElement& e) {
    if (!e.animated || !e.curve.hasKey(time)) return;
    // The last key's value must be saved before removal, or the element would fall back to an
    // older constant.
    if (e.curve.keys().size() == 1) e.constant = e.curve.keys().front().value;
    e.curve.removeKey(time);
    changedAny = true;
  });
  if (changedAny) changed();
  return changedAny;
}

// Freezes each element at its value on the current frame but leaves it animated, unlike
// clearAnimation, so a later setValueAt starts keying again.
bool Knob::removeAllKeys(int index, int view) {
  requireNumbers("remove keys of");
  checkIndex(index);
  const double frame = currentFrame();
  bool changedAny = false;
  forChosen(writeView(view).elements, index, [&](KnobElement& e) {
    if (!e.animated || e.curve.empty()) return;
    // Has to run before clearKeys(), since the value comes from the keys.
    e.constant = e.curve.evaluate(frame, e.constant);
    e.curve.clearKeys();
    changedAny = true;
  });
  if (changedAny) changed();
  return changedAny;
}

// Freezes the value like removeAllKeys, then also lowers the flag and discards the whole curve
// with its interpolation. It handles animated elements that have no keys as well, and returns
// false for a knob without numbers where removeAllKeys throws.
bool Knob::clearAnimation(int index, int view) {
  if (_valueType != KnobValueType::Number) return false;
  checkIndex(index);
  const double frame = currentFrame();
  bool changedAny = false;
  forChosen(writeView(view).elements, index, [&](KnobElement& e) {
    if (!e.animated) return;
    e.constant = e.curve.evaluate(frame, e.constant);
    e.curve = KnobCurve();
    e.animated = false;
    changedAny = true;
  });
  if (changedAny) changed();
  return changedAny;
}

// Elements that are not animated are passed over, so the setting is not remembered for them.
bool Knob::setInterpolation(KnobInterpolation interpolation, int index, int view) {
  requireNumbers("interpolate");
  checkIndex(index);
  bool changedAny = false;
  forChosen(writeView(view).elements, index, [&](KnobElement& e) {
    if (!e.animated || e.curve.interpolation() == interpolation) return;
    e.curve.setInterpolation(interpolation);
    changedAny = true;
  });
  if (changedAny) changed();
  return changedAny;
}

namespace {

// Stricter than readView, which takes 0 and below as the shared value; splitting needs a real view
// to attach the copy to.
void checkView(const std::string& name, int view) {
  if (view < 1) throw KnobError(name, "view " + std::to_string(view) + " is not a host view (views count from 1)");
}

} // namespace

// The view starts as a full copy of the shared value, curves included. It reads the same as
// before, so changed() is not called. Splitting again returns false and keeps the view's own
// value.
bool Knob::splitView(int view) {
  checkView(_name, view);
  if (_valueType == KnobValueType::None || _valueType == KnobValueType::Custom) {
    throw KnobError(_name, std::string("a knob of kind ") + kindName() + " has no value to split per view");
  }
  if (_value.views.count(view)) return false;
  _value.views.emplace(view, _value.shared);
  return true;
}

bool Knob::unsplitView(int view) {
  checkView(_name, view);
  auto it = _value.views.find(view);
  if (it == _value.views.end()) return false;
  // Compared before erase(), which invalidates the iterator. The owner hears of it only if the
  // view's value really differed, yet the method returns true either way.
  const bool differs = !(it->second == _value.shared);
  _value.views.erase(it);
  if (differs) changed();
  return true;
}

bool Knob::isSplit(int view) const { return view >= 1 && _value.views.count(view) != 0; }

std::vector<int> Knob::splitViews() const {
  std::vector<int> views;
  for (const auto& [view, value] : _value.views) views.push_back(view);
  return views;
}

// The view matters only for text and label knobs; others give the toText() form of the knob.
std::string Knob::text(int view) const {
  if (_valueType == KnobValueType::Text || _valueType == KnobValueType::Label) return readView(view).text;
  return toText();
}

// A label is written to the shared value whatever the view, without calling changed(), and the
// result is true even for equal text. Other kinds without plain text go through fromText, which is
// not given the view and may throw.
bool Knob::setText(const std::string& text, int view) {
  if (_valueType == KnobValueType::Label) {
    _value.shared.text = text;
    return true;
  }
  if (_valueType != KnobValueType::Text) {
    // The copy is there for the return value: comparing before and after shows whether parsing
    // altered anything.
    const KnobValue before = _value;
    fromText(text);
    return !(before == _value);
  }
  KnobViewValue& target = writeView(view);
  if (target.text == text) return false;
  target.text = text;
  changed();
  return true;
}

ChannelSet Knob::channels(int view) const {
  if (_valueType != KnobValueType::Channels) throw KnobError(_name, std::string("a knob of kind ") + kindName() + " holds no channels");
  return readView(view).channels;
}

bool Knob::setChannels(const ChannelSet& channels, int view) {
  if (_valueType != KnobValueType::Channels) throw KnobError(_name, std::string("a knob of kind ") + kindName() + " holds no channels");
  KnobViewValue& target = writeView(view);
  if (target.channels == channels) return false;
  target.channels = channels;
  changed();
  return true;
}

// Checks and normalises a copy, then moves it in at the end, so a throw partway leaves the knob
// untouched. The comparison uses the normalised copy: giving 2.4 to an int knob that holds 2 is no
// change.
bool Knob::setWholeValue(const KnobValue& value) {
  if (_valueType == KnobValueType::None || _valueType == KnobValueType::Custom) {
    throw KnobError(_name, knobHoldsNoValue(*this));
  }
  KnobValue checked = value;
  auto checkViewValue = [&](KnobViewValue& v) {
    if (v.elements.size() != static_cast<std::size_t>(_elementCount)) {
      throw KnobError(_name, std::to_string(v.elements.size()) + " elements given, the knob has " + std::to_string(_elementCount));
    }
    for (KnobElement& e : v.elements) {
      e.constant = checkedNumber(e.constant);
      // The curve is rebuilt key by key because checkedNumber may round or clamp each value.
      // Interpolation, key times and values are what is carried over.
      KnobCurve curve;
      curve.setInterpolation(e.curve.interpolation());
      for (const KnobKey& k : e.curve.keys()) {
        checkTime(_name, k.time);
        curve.setKey(k.time, checkedNumber(k.value));
      }
      e.curve = curve;
      // Keys on an element that is not animated have no effect on reads, so they are dropped. They
      // have been checked by then, so a bad one still throws.
      if (!e.animated) e.curve = KnobCurve();
    }
  };
  checkViewValue(checked.shared);
  for (auto& [view, v] : checked.views) {
    checkView(_name, view);
    checkViewValue(v);
  }
  if (checked == _value) return false;
  _value = std::move(checked);
  if (_valueType != KnobValueType::Label) changed();
  return true;
}

// Compares the stored value as a whole, not the result at some frame. Kinds without a settable
// value, and labels, are reported as default.
bool Knob::not_default() const {
  if (_valueType == KnobValueType::None || _valueType == KnobValueType::Custom || _valueType == KnobValueType::Label) {
    return false;
  }
  return !(_value == _default);
}

// Returns 1 when the request was handled and 0 otherwise. The code decides what record must point
// to, and only null is caught.
int Knob::request(int code, void* record) {
  if (_valueType != KnobValueType::Number) return 0;
  switch (code) {
    case KnobRequestReadValue: {
      if (!record) return 0;
      // Expects two doubles: the element index comes in through the first and the value goes out
      // through the second.
      auto* r = static_cast<double*>(record);
      // Only a whole element index of this knob is read; anything else is not handled.
      if (!(r[0] >= 0.0 && r[0] < _elementCount)) return 0;
      r[1] = valueAt(currentFrame(), static_cast<int>(r[0]), currentView());
      return 1;
    }
    case KnobRequestWriteValue: {
      if (!record) return 0;
      const auto* w = static_cast<const KnobValueWrite*>(record);
      // Callers of request() get a result code, so a rejected number or index is passed to error()
      // and answered with 0 rather than thrown. An index of -1 writes all elements.
      try {
        setValueAt(w->value, currentFrame(), w->index, currentView());
      } catch (const KnobError& e) {
        error(e.what());
        return 0;
      }
      return 1;
    }
    case KnobRequestRemoveKeys:
      removeAllKeys();
      return 1;
    default:
      return 0;
  }
}

// A custom knob contributes empty text, so with quote set it yields just the two quote marks.
void Knob::to_script(std::ostream& out, const OutputContext*, bool quote) const {
  const std::string text = _valueType == KnobValueType::Custom ? std::string() : toText();
  if (quote) out << '"';
  out << text;
  if (quote) out << '"';
}

// Null is parsed as empty text, and a KnobError becomes a false result after error() has been
// given the message. Custom knobs accept any text and ignore it.
bool Knob::from_script(const char* text) {
  if (_valueType == KnobValueType::Custom) return true;
  try {
    fromText(text ? text : "");
    return true;
  } catch (const KnobError& e) {
    error(e.what());
    return false;
  }
}

// Hashes the values as read at the context's frame and view, not the keys, so editing a key
// matters only where it changes the result. Labels and kinds without a value add nothing.
void Knob::appendHash(Hash& hash, const OutputContext& context) const {
  switch (_valueType) {
    case KnobValueType::Number:
      for (int i = 0; i < _elementCount; ++i) hash.append(valueAt(context.frame(), i, context.view()));
      break;
    case KnobValueType::Text:
      hash.append(std::string_view(readView(context.view()).text));
      break;
    case KnobValueType::Channels:
      readView(context.view()).channels.forEach([&](Channel c) { hash.append(static_cast<int>(c)); });
      break;
    default:
      break;
  }
}

// The storage must hold as many items of the store type as the knob has elements, so a view pair
// needs two ints. Null storage is ignored, and with NoStore nothing is written.
void Knob::storeInto(void* storage, double frame, int view) const {
  if (!storage) return;
  switch (_valueType) {
    case KnobValueType::Number:
      for (int i = 0; i < _elementCount; ++i) {
        const double v = valueAt(frame, i, view);
        // A smooth curve may overshoot its keys: members get the nearest value their type holds.
        switch (_storeType) {
          case IntStore:
          case ViewPairStore:
            static_cast<int*>(storage)[i] = static_cast<int>(
                std::clamp(v, double(std::numeric_limits<int>::min()), double(std::numeric_limits<int>::max())));
            break;
          // Needs no clamp here: UnsignedStore is allowed only for the colour kind, which valueAt
          // already keeps between 0 and 4294967295.
          case UnsignedStore: static_cast<unsigned*>(storage)[i] = static_cast<unsigned>(v); break;
          case BoolStore: static_cast<bool*>(storage)[i] = v != 0.0; break;
          case FloatStore:
            // Converting a double beyond the float range is undefined in C++, so 1e300 is first
            // brought down to the largest float.
            static_cast<float*>(storage)[i] = static_cast<float>(
                std::clamp(v, -double(std::numeric_limits<float>::max()), double(std::numeric_limits<float>::max())));
            break;
          case DoubleStore: static_cast<double*>(storage)[i] = v; break;
          default: break;
        }
      }
      break;
    case KnobValueType::Text:
      if (_storeType == StringStore) *static_cast<std::string*>(storage) = readView(view).text;
      break;
    case KnobValueType::Channels:
      if (_storeType == ChannelSetStore) *static_cast<ChannelSet*>(storage) = readView(view).channels;
      break;
    default:
      break;
  }
}

// Reads the layout that storeInto writes, fills only the shared value and then records the whole
// value as the default. With null storage the current value becomes the default. The owner is not
// told.
void Knob::takeDefault(const void* storage) {
  if (storage) {
    switch (_valueType) {
      case KnobValueType::Number:
        for (int i = 0; i < _elementCount; ++i) {
          double v = 0.0;
          switch (_storeType) {
            case IntStore:
            case ViewPairStore: v = static_cast<const int*>(storage)[i]; break;
            case UnsignedStore: v = static_cast<const unsigned*>(storage)[i]; break;
            case BoolStore: v = static_cast<const bool*>(storage)[i] ? 1.0 : 0.0; break;
            case FloatStore: v = static_cast<const float*>(storage)[i]; break;
            case DoubleStore: v = static_cast<const double*>(storage)[i]; break;
            default: break;
          }
          // The same check as for user input applies, so an int of 7 for a list of three options
          // throws.
          _value.shared.elements[static_cast<std::size_t>(i)].constant = checkedNumber(v);
        }
        break;
      case KnobValueType::Text:
        if (_storeType == StringStore) _value.shared.text = *static_cast<const std::string*>(storage);
        break;
      case KnobValueType::Channels:
        if (_storeType == ChannelSetStore) _value.shared.channels = *static_cast<const ChannelSet*>(storage);
        break;
      default:
        break;
    }
  }
  _default = _value;
}

// Pressing stores nothing; it just notifies the owner. Script buttons are a separate kind and
// return false here.
bool Knob::press() {
  if (_kind != ButtonKnobKind) return false;
  changed();
  return true;
}

// Call after the new value is in place, because the owner may read the knob from within
// knobChanged(). _unread is cleared first so the owner does not see it left over, and this happens
// without an owner too.
void Knob::changed() {
  _unread.reset();
  if (_owner) _owner->knobChanged(this);
}

} // namespace Qv::Image
