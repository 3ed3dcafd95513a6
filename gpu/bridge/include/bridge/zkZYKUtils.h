#pragma once

// Reading and writing a node's knobs by name with a fall-back, and the frame range that all inputs of a node
// share.

#include <string>
#include <utility>

namespace Qv::Image {
class Iop;
class Op;
}

namespace Zelkor::ZYKSupport {

// A knob's value (a double) as T.
//   int: rounded to the nearest integer, halves to even (rint); NaN gives 0 and values outside the 32-bit
//        range are clamped to it.
//   unsigned int: the int value, negative results replaced by 0.
//   bool: value != 0 (NaN counts as true).
//   float: rounded to single precision; finite values beyond the float range are clamped to it.
template <class T>
T CastKnobValue(double value);
template <>
int CastKnobValue<int>(double value);
template <>
unsigned int CastKnobValue<unsigned int>(double value);
template <>
bool CastKnobValue<bool>(double value);
template <>
float CastKnobValue<float>(double value);

// The text of the node's knob of that name; fallback when node is null, useFallback is set or the node has no
// such knob.
std::string GetManagedKnobText(Qv::Image::Op* node, char const* knobName, std::string const& fallback,
                               bool useFallback);
// Sets the knob's text; nothing when node is null or the knob is absent.
void SetManagedKnobText(Qv::Image::Op* node, char const* knobName, std::string const& text);

// The knob's value (element 0) through the knob's request entry, cast with CastKnobValue<T>; fallback as for
// the text. Instances for bool, int and float.
template <class T>
T GetManagedKnobValue(Qv::Image::Op* node, char const* knobName, T fallback, bool useFallback);
// Writes value into every element of the knob; nothing when node is null or the knob is absent.
template <class T>
void SetManagedKnobValue(Qv::Image::Op* node, char const* knobName, T value);

// (first, last) frame common to all present inputs, each validated first; (1, 1) for a null node, a node
// without inputs or one whose inputs are all absent (unconnected inputs, the host's "Black" placeholders,
// count as absent). An empty intersection comes back as it is (first > last).
std::pair<int, int> GetInputFrameRangeIntersection(Qv::Image::Iop* node);

} // namespace Zelkor::ZYKSupport
