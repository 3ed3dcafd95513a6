#pragma once

#include "Qv/Image/ChannelSet.h"
#include "Qv/Image/KnobCurve.h"

#include <cstdint>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace Qv::Image {

class Hash;
class KnobSet;
class OutputContext;
class Knob_Closure;
class Knob;
class ViewerContext;

// Knob kinds: the first argument of the closure's make call (Knob_Closure::makeKnob).
enum KnobKind : int {
  ObsoleteKnobKind = 0,       // name only: reserves a name that old scripts may still set; no value
  StringKnobKind = 1,         // editable text (one or many lines), store StringStore
  IntKnobKind = 3,            // one int, store IntStore
  EnumerationKnobKind = 4,    // an option index, store IntStore; extra: null-terminated list of option texts
  BoolKnobKind = 6,           // check box, store BoolStore
  FloatKnobKind = 8,          // one number, store FloatStore or DoubleStore
  ArrayKnobKind = 9,          // columns x rows numbers, store FloatStore or DoubleStore; extra: KnobArrayShape*
  XYKnobKind = 12,            // two numbers (x, y), store FloatStore or DoubleStore
  XYZKnobKind = 13,           // three numbers, store FloatStore or DoubleStore
  ColorChipKnobKind = 16,     // a colour word 0xRRGGBBAA (0 to 0xFFFFFFFF), store UnsignedStore
  AColorKnobKind = 19,        // a colour with alpha: four numbers r, g, b, a, store FloatStore or DoubleStore
  TabKnobKind = 20,           // a tab or group row of the panel; extra: the group code (int*), no value
  CustomKnobKind = 21,        // a knob object of a class derived from Knob (CustomKnob)
  ScriptButtonKnobKind = 22,  // a button holding a script (extra: its text); the script is kept, never run
  SpacerKnobKind = 25,        // blank space in the panel; no value
  TextKnobKind = 26,          // a text line of the panel: a label and a shown text (extra), not a saved value
  ButtonKnobKind = 32,        // a button; extra: its command text or null; no value
  LinkKnobKind = 41,          // a panel link to another knob (extra: its name); no value
  ViewPairKnobKind = 50,      // two 1-based host view numbers (left, right), store ViewPairStore
  ToolbarKnobKind = 56,       // start or end of a viewer toolbar group; no value
  ChannelSetKnobKind = 60,    // a set of channels, store ChannelSetStore
};

// Store types: the second argument of the make call, saying what the bound storage points at.
// 3, 5, 14 and 19 are fixed by node code that passes the numbers; the others are this library's own.
enum KnobStoreType : int {
  FloatStore = 1,       // float[n], n the element count of the kind
  DoubleStore = 2,      // double[n]
  IntStore = 3,         // int
  StringStore = 4,      // std::string
  BoolStore = 5,        // bool
  ChannelSetStore = 6,  // ChannelSet
  UnsignedStore = 7,    // unsigned int
  ViewPairStore = 14,   // int[2]: left then right view, 1-based
  NoStore = 19,         // no bound storage
};

// The shape of an array knob (extra of ArrayKnobKind): columns * rows elements, element 4r+c of a 4x4
// array being row r, column c.
struct KnobArrayShape {
  int columns = 1;
  int rows = 1;
};

// Knob flag bits (a 64-bit word; bits without a name here are kept, listed and otherwise ignored).
constexpr std::uint64_t KNOB_FORCE_RANGE = 0x10;        // numbers are held within the knob's range (hard range)
constexpr std::uint64_t KNOB_HIDDEN = 0x400;            // not shown in the panel
constexpr std::uint64_t KNOB_STARTLINE = 0x1000;        // starts a new panel line (cleared: stays on the line)
constexpr std::uint64_t KNOB_DISABLED = 1ULL << 60;     // greyed out; set and cleared by Knob::enable

// The label marker that declares a knob without a visible label (compare the pointer).
extern const char* const INVISIBLE;

// How a knob holds its value.
enum class KnobValueType {
  None,      // no value (obsolete, buttons, panel layout)
  Label,     // a shown text that is not saved (TextKnobKind)
  Number,    // one or more numbers per element, each constant or animated
  Text,      // a text
  Channels,  // a channel set
  Custom,    // a CustomKnob's own state, saved through to_script / from_script
};

// The value of one knob element: a constant, or an animation curve once the element is animated.
struct KnobElement {
  double constant = 0.0;
  bool animated = false;
  KnobCurve curve;
  bool operator==(const KnobElement&) const = default;
};

// The value of a knob in one view, or its shared value.
struct KnobViewValue {
  std::vector<KnobElement> elements;  // numeric knobs
  std::string text;                   // text and label knobs
  ChannelSet channels;                // channel-set knobs
  bool operator==(const KnobViewValue&) const = default;
};

// A knob's whole value: one value shared by all views, and own values of the views split off it.
struct KnobValue {
  KnobViewValue shared;
  std::map<int, KnobViewValue> views;  // host view number (1-based) -> that view's own value
  bool operator==(const KnobValue&) const = default;
};

// One knob of a node. Knobs are made by the node's knobs() through a Knob_Closure and owned by the
// node's KnobSet.
//
// Elements: index 0..elementCount()-1; index -1 means every element (reads take element 0).
// Views: host views are 1-based; view 0 (or below) means no view, the shared value. Reading view v
//   gives v's own value when v is split off, else the shared value; writing view v writes v's own value
//   when split, else the shared value.
// Time: untimed reads and writes use the knob set's current frame (the frame of the last context the
//   node's members were stored for; 1 before that). Writing an animated element sets a key.
// Integer kinds (int, enumeration, bool, view pair) read interpolated values rounded to the nearest
//   integer; a bool holds 0 or 1 (a write of any non-zero value gives 1).
// Every write checks its value: NaN and infinities, integers outside 32 bits, enumeration indices
//   outside the options and out-of-range indices throw KnobError. A knob with KNOB_FORCE_RANGE and a
//   range clamps numbers into the range instead (the int limits included), as a panel slider does.
//   Writes answer whether the value changed; a change calls the node's knob_changed (see KnobSet) and
//   writes the bound member.
class Knob {
public:
  // The knob that a node's knob_changed receives when its panel opens; never a real knob.
  static Knob* const showPanel;

  // A built-in knob as declared by a make call. Throws KnobError when the store type does not fit the
  // kind. storage is not read here (KnobSet reads the default from it).
  Knob(int kind, int storeType, const char* name, const char* label, const void* extra);
  // A custom knob: kind CustomKnobKind, no store. The closure is the one the object is declared to.
  Knob(Knob_Closure* closure, const char* name, const char* label = nullptr);
  virtual ~Knob();
  Knob(const Knob&) = delete;
  Knob& operator=(const Knob&) = delete;

  // Identity and panel.
  const std::string& name() const { return _name; }
  const std::string& label() const { return _label; }
  bool labelInvisible() const { return _labelInvisible; }
  int kind() const { return _kind; }
  int storeType() const { return _storeType; }
  KnobValueType valueType() const { return _valueType; }
  // A short word for the kind: "int", "enumeration", "float", "xy", "text", "custom", ...
  const char* kindName() const;
  // The class name of the knob; custom knobs return their own.
  virtual const char* Class() const;

  std::uint64_t flags() const { return _flags; }
  bool hasFlag(std::uint64_t flag) const { return (_flags & flag) == flag; }
  void setFlag(std::uint64_t flags) { _flags |= flags; }
  void clearFlag(std::uint64_t flags) { _flags &= ~flags; }
  void enable(bool enabled);
  bool isEnabled() const { return !hasFlag(KNOB_DISABLED); }

  const std::string& tooltip() const { return _tooltip; }
  void setTooltip(std::string tooltip) { _tooltip = std::move(tooltip); }
  // The range of a numeric knob: the slider's span, a hint for the panel, and values outside it are
  // accepted; with KNOB_FORCE_RANGE also a hard range: every number written (constants and keys) is
  // clamped into it, and reads between keys (a smooth curve overshoots) stay within it.
  bool hasRange() const { return _hasRange; }
  double rangeMin() const { return _rangeMin; }
  double rangeMax() const { return _rangeMax; }
  // Throws KnobError when min or max is not finite or min > max.
  void setRange(double min, double max);

  // Enumeration option texts (empty for other kinds).
  const std::vector<std::string>& options() const { return _options; }
  // The command or script text of a button (empty when it has none).
  const std::string& script() const { return _script; }
  // The linked knob's name (link knobs) and the group code (tab knobs).
  const std::string& linkTarget() const { return _linkTarget; }
  int groupCode() const { return _groupCode; }

  // Numeric values.
  int elementCount() const { return _elementCount; }
  // Whether the numbers are whole (int, enumeration, bool, view pair, colour kinds).
  bool holdsWholeNumbers() const;
  double value(int index = 0, int view = 0) const;
  double valueAt(double time, int index = 0, int view = 0) const;
  bool setValue(double value, int index = -1, int view = 0);
  bool setValueAt(double value, double time, int index = -1, int view = 0);

  // Animation. index -1: any (queries) or every (changes) element.
  void setAnimated(int index = -1, int view = 0);
  bool isAnimated(int index = -1, int view = 0) const;
  bool hasKeyAt(double time, int index = -1, int view = 0) const;
  // Number of distinct key times over the chosen elements.
  int keyCount(int index = -1, int view = 0) const;
  // The distinct key times over the chosen elements, increasing.
  std::vector<double> keyTimes(int index = -1, int view = 0) const;
  bool deleteKeyAt(double time, int index = -1, int view = 0);
  // Removes every key but keeps the elements animated (they then read their constant).
  bool removeAllKeys(int index = -1, int view = 0);
  // Ends the animation; each element keeps its value at the current frame as its constant.
  bool clearAnimation(int index = -1, int view = 0);
  bool setInterpolation(KnobInterpolation interpolation, int index = -1, int view = 0);

  // Views.
  // Gives view its own value, a copy of the shared one; false when it already had one.
  bool splitView(int view);
  // Drops view's own value so that it reads the shared value again; false when it had none.
  bool unsplitView(int view);
  bool isSplit(int view) const;
  std::vector<int> splitViews() const;

  // Text of text, label and string knobs; for other kinds the script text form (toText()).
  std::string text(int view = 0) const;
  bool setText(const std::string& text, int view = 0);

  // Channel-set knobs.
  ChannelSet channels(int view = 0) const;
  bool setChannels(const ChannelSet& channels, int view = 0);

  // The whole value, and the value the knob was declared with.
  const KnobValue& wholeValue() const { return _value; }
  const KnobValue& defaultValue() const { return _default; }
  // Replaces the whole value after checking every number in it (KnobError on failure).
  bool setWholeValue(const KnobValue& value);
  // True when the value differs from the default, so that it is saved.
  virtual bool not_default() const;

  // The host's request entry, at the knob set's current frame and view (those of the op that owns the
  // knob, so a render copy reads and writes its own view). Code 12 (KnobRequestReadValue): record is a
  // double[2]; element (int)record[0] is read into record[1]. Code 1 (KnobRequestWriteValue): record is
  // a KnobValueWrite; the value is written to the element (-1: every element). Code 18 (KnobRequestRemoveKeys): removes
  // every key (record unused). Answers 1 when handled; 0 for other codes, a knob without numbers, a
  // record[0] that is not an element index, or a value the knob refuses (errorText() then says why).
  int request(int code, void* record);

  // Text form of the value: the shared text as it is for text knobs (views split off are left out),
  // else the compact JSON text of the script form. A custom knob writes its own state. With quote,
  // the text is put between double quotes unescaped.
  virtual void to_script(std::ostream& out, const OutputContext* context, bool quote) const;
  // Reads the text form back; false (with error() set to the KnobError message) when it is not a
  // valid value, the value then unchanged.
  virtual bool from_script(const char* text);
  std::string toText() const;
  // As from_script but throws KnobError. Text and string knobs take the text as it is; enumerations an
  // index or an option text; channel sets channel names; other kinds the JSON script form.
  void fromText(const std::string& text);

  // A custom knob whose script text could not be read keeps that text, so that saving writes it back
  // unchanged (in place of the knob's own state) until that state changes (changed()) or a later
  // text loads. Null when there is none.
  const std::string* unreadScript() const { return _unread ? &*_unread : nullptr; }
  void keepUnreadScript(std::string text) { _unread = std::move(text); }
  void forgetUnreadScript() { _unread.reset(); }

  // Viewer handles (see Viewer.h): whether the knob draws (default false), its drawing (default
  // nothing), and whether its handles are shown (its node's panel is open).
  virtual bool build_handle(ViewerContext*) { return false; }
  virtual void draw_handle(ViewerContext*) {}
  bool isHandleVisible() const;
  // The frame and view the viewer and the panel show.
  const OutputContext& uiContext() const;
  // Asks the viewer to redraw this knob's handles soon (counted in redrawRequests(); the command-line
  // viewer draws again after every event).
  void redraw();

  // The knob's last error (plain text, not a format), empty when none.
  void error(const std::string& text) { _error = text; }
  const std::string& errorText() const { return _error; }

  // Appends the value at the context's frame and view (nothing for knobs without a value).
  virtual void appendHash(Hash& hash, const OutputContext& context) const;

  // Writes the value at frame and view into storage, whose type is the knob's store type.
  void storeInto(void* storage, double frame, int view) const;
  // Takes the declared value from storage (at declaration), as both default and value.
  void takeDefault(const void* storage);

  KnobSet* owner() const { return _owner; }

  // A button (ButtonKnobKind) pressed: the node hears it as a change of the knob (knob_changed), as when
  // the user presses it in the panel. False, nothing done, for a knob of another kind.
  bool press();

  // Used by KnobSet.
  void attach(KnobSet* owner) { _owner = owner; }

protected:
  // For custom knobs: marks a change of their own state (calls knob_changed like a value change).
  void changed();

private:
  const KnobViewValue& readView(int view) const;
  KnobViewValue& writeView(int view);
  void checkIndex(int index) const;
  bool forcesRange() const;
  double checkedNumber(double value) const;
  double currentFrame() const;
  int currentView() const;
  void requireNumbers(const char* what) const;

  std::string _name;
  std::string _label;
  bool _labelInvisible = false;
  int _kind;
  int _storeType;
  KnobValueType _valueType = KnobValueType::None;
  int _elementCount = 0;
  std::uint64_t _flags = KNOB_STARTLINE;
  std::string _tooltip;
  bool _hasRange = false;
  double _rangeMin = 0.0;
  double _rangeMax = 1.0;
  std::vector<std::string> _options;
  std::string _script;
  std::string _linkTarget;
  int _groupCode = 0;
  KnobValue _value;
  KnobValue _default;
  std::string _error;
  std::optional<std::string> _unread;
  KnobSet* _owner = nullptr;
};

// Request codes of Knob::request.
constexpr int KnobRequestWriteValue = 1;
constexpr int KnobRequestReadValue = 12;
constexpr int KnobRequestRemoveKeys = 18;

// The record of a write request.
struct KnobValueWrite {
  double value;
  int index;  // -1: every element
};

} // namespace Qv::Image
