/*
 * Turns typed declarations into calls on a closure, which decides whether a knob is made or a
 * value is stored. The bound member travels as an untyped pointer, so the store type passed beside
 * it is what tells the closure how to write there. A kind and its store type have to stay the same
 * between passes, because the storing pass skips a knob whose pair differs.
 */
#include "Qv/Image/KnobDeclarations.h"

namespace Qv::Image {

// Bound to no member: the name stays known, so an old script that sets it still loads, and the
// value is ignored.
Knob* ObsoleteKnob(Knob_Closure& f, const char* name) { return f.makeKnob(ObsoleteKnobKind, NoStore, nullptr, name); }

Knob* IntKnob(Knob_Closure& f, int* value, const char* name, const char* label) {
  return f.makeKnob(IntKnobKind, IntStore, value, name, label);
}

Knob* ColorChipKnob(Knob_Closure& f, unsigned* rgba, const char* name, const char* label) {
  return f.makeKnob(ColorChipKnobKind, UnsignedStore, rgba, name, label);
}

Knob* BoolKnob(Knob_Closure& f, bool* value, const char* name, const char* label) {
  return f.makeKnob(BoolKnobKind, BoolStore, value, name, label);
}

// The member holds the index of the chosen option; the option list travels as the extra argument.
Knob* EnumerationKnob(Knob_Closure& f, int* value, const char* const* options, const char* name, const char* label) {
  return f.makeKnob(EnumerationKnobKind, IntStore, value, name, label, options);
}

Knob* FloatKnob(Knob_Closure& f, float* value, const char* name, const char* label) {
  return f.makeKnob(FloatKnobKind, FloatStore, value, name, label);
}

// Same kind as FloatKnob; the store type alone marks the member as a double.
Knob* DoubleKnob(Knob_Closure& f, double* value, const char* name, const char* label) {
  return f.makeKnob(FloatKnobKind, DoubleStore, value, name, label);
}

Knob* XYKnob(Knob_Closure& f, float* xy, const char* name, const char* label) {
  return f.makeKnob(XYKnobKind, FloatStore, xy, name, label);
}

Knob* XYKnob(Knob_Closure& f, double* xy, const char* name, const char* label) {
  return f.makeKnob(XYKnobKind, DoubleStore, xy, name, label);
}

Knob* AColorKnob(Knob_Closure& f, float* rgba, const char* name, const char* label) {
  return f.makeKnob(AColorKnobKind, FloatStore, rgba, name, label);
}

Knob* XYZKnob(Knob_Closure& f, float* xyz, const char* name, const char* label) {
  return f.makeKnob(XYZKnobKind, FloatStore, xyz, name, label);
}

Knob* XYZKnob(Knob_Closure& f, double* xyz, const char* name, const char* label) {
  return f.makeKnob(XYZKnobKind, DoubleStore, xyz, name, label);
}

// The shape is passed by address, so it has to live until makeKnob returns.
Knob* ArrayKnob(Knob_Closure& f, double* values, const KnobArrayShape& shape, const char* name, const char* label) {
  return f.makeKnob(ArrayKnobKind, DoubleStore, values, name, label, &shape);
}

Knob* StringKnob(Knob_Closure& f, std::string* text, const char* name, const char* label) {
  return f.makeKnob(StringKnobKind, StringStore, text, name, label);
}

// The text goes in as the extra argument, as there is no member to read a default from.
Knob* TextKnob(Knob_Closure& f, const char* name, const char* label, const char* text) {
  return f.makeKnob(TextKnobKind, NoStore, nullptr, name, label, text);
}

Knob* ViewPairKnob(Knob_Closure& f, int* leftRight, const char* name, const char* label) {
  return f.makeKnob(ViewPairKnobKind, ViewPairStore, leftRight, name, label);
}

Knob* ChannelSetKnob(Knob_Closure& f, ChannelSet* channels, const char* name, const char* label) {
  return f.makeKnob(ChannelSetKnobKind, ChannelSetStore, channels, name, label);
}

Knob* ButtonKnob(Knob_Closure& f, const char* name, const char* label, const char* command) {
  return f.makeKnob(ButtonKnobKind, NoStore, nullptr, name, label, command);
}

Knob* ScriptButtonKnob(Knob_Closure& f, const char* name, const char* label, const char* script) {
  return f.makeKnob(ScriptButtonKnobKind, NoStore, nullptr, name, label, script);
}

// The closure takes the knob over and may delete it, so callers go on with the returned pointer
// and not with the one they passed.
Knob* CustomKnob(Knob_Closure& f, Knob* knob, const char* name, const char* label) {
  return f.declareCustomKnob(knob, name, label);
}

} // namespace Qv::Image
