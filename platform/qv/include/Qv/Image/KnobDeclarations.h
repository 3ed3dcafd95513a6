#pragma once

#include "Qv/Image/KnobClosure.h"

#include <string>

namespace Qv::Image {

// Declaration helpers over Knob_Closure::makeKnob, one per kind. Each answers the knob (see makeKnob);
// the bound member's value at the make pass is the knob's default.

Knob* ObsoleteKnob(Knob_Closure& f, const char* name);
Knob* IntKnob(Knob_Closure& f, int* value, const char* name, const char* label = nullptr);
// A colour word 0xRRGGBBAA (red in the high byte), as the node graph and the 3-D viewer show a node.
Knob* ColorChipKnob(Knob_Closure& f, unsigned* rgba, const char* name, const char* label = nullptr);
Knob* BoolKnob(Knob_Closure& f, bool* value, const char* name, const char* label = nullptr);
// options: a list of option texts ended by a null pointer.
Knob* EnumerationKnob(Knob_Closure& f, int* value, const char* const* options, const char* name,
                      const char* label = nullptr);
Knob* FloatKnob(Knob_Closure& f, float* value, const char* name, const char* label = nullptr);
Knob* DoubleKnob(Knob_Closure& f, double* value, const char* name, const char* label = nullptr);
// A colour with alpha: red, green, blue, alpha (float[4]).
Knob* AColorKnob(Knob_Closure& f, float* rgba, const char* name, const char* label = nullptr);
// Two numbers x, y (float[2] or double[2]).
Knob* XYKnob(Knob_Closure& f, float* xy, const char* name, const char* label = nullptr);
Knob* XYKnob(Knob_Closure& f, double* xy, const char* name, const char* label = nullptr);
// Three numbers x, y, z.
Knob* XYZKnob(Knob_Closure& f, float* xyz, const char* name, const char* label = nullptr);
Knob* XYZKnob(Knob_Closure& f, double* xyz, const char* name, const char* label = nullptr);
// columns x rows doubles, row by row.
Knob* ArrayKnob(Knob_Closure& f, double* values, const KnobArrayShape& shape, const char* name,
                const char* label = nullptr);
// An editable text (any number of lines).
Knob* StringKnob(Knob_Closure& f, std::string* text, const char* name, const char* label = nullptr);
// A panel text line: a label and a shown text; nothing is saved.
Knob* TextKnob(Knob_Closure& f, const char* name, const char* label, const char* text = nullptr);
// Two 1-based host views (left, right).
Knob* ViewPairKnob(Knob_Closure& f, int* leftRight, const char* name, const char* label = nullptr);
Knob* ChannelSetKnob(Knob_Closure& f, ChannelSet* channels, const char* name, const char* label = nullptr);
// A button with an optional command text; nothing runs it here.
Knob* ButtonKnob(Knob_Closure& f, const char* name, const char* label, const char* command = nullptr);
// A button holding a script; the text is kept, nothing runs it here.
Knob* ScriptButtonKnob(Knob_Closure& f, const char* name, const char* label, const char* script);
// Declares a custom knob object made by the caller (see Knob_Closure::declareCustomKnob).
Knob* CustomKnob(Knob_Closure& f, Knob* knob, const char* name, const char* label = nullptr);

} // namespace Qv::Image
