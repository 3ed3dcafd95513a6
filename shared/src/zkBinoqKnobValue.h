#pragma once

// Reading a host knob's numeric value by name, for knobs of nodes this library does not own.

namespace Qv::Image {
class Op;
}

namespace Zelkor::Binoq {

// The value at the index of the node's knob of that name, read as a double through the host knob's
// value query. False when the node has no such knob or the knob has no number at that index.
bool ReadKnobValue(const Qv::Image::Op& node, const char* name, int index, double& value);

} // namespace Zelkor::Binoq
