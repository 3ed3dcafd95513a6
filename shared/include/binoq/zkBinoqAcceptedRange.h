#pragma once

// The values a node accepts for a knob whose range is only a slider's. Such a knob takes any finite
// value (a script may set one far beyond the slider), but a node's computation can have bounds of its
// own: a blur no wider than its kernel allows, a blend weight whose products stay finite. Out of those
// bounds the node refuses to render, with an error that names the knob by its label and gives the range.
// (Knobs with a hard range never need this: the host holds their values within the range.)

#include <string>

namespace Qv::Image {
class Op;
}

namespace Zelkor::Binoq {

struct AcceptedKnobRange {
  const char* label;  // the knob's label as the panel shows it
  double min;         // the smallest value the node accepts
  double max;         // the largest value the node accepts
};

// "\"Strength\" must be between -100 and 100 (it is 1e+06)."
std::string GetKnobOutOfRangeErrorMessage(const AcceptedKnobRange& range, double value);

// True when value lies within the range, ends included. Otherwise sets the node's error to
// GetKnobOutOfRangeErrorMessage and returns false. A NaN value is out of every range.
bool CheckKnobInAcceptedRange(Qv::Image::Op* node, const AcceptedKnobRange& range, double value);

} // namespace Zelkor::Binoq
