#pragma once

#include "Qv/Image/Knob.h"

#include <string>

namespace Qv::Image {

// Why a knob that holds no value (a button, a label, a shown text) cannot be set.
inline std::string knobHoldsNoValue(const Knob& knob) {
  if (knob.kind() == TextKnobKind)
    return "a knob of kind text only shows a text on the panel (such as the GPU in use) and takes no value";
  return std::string("a knob of kind ") + knob.kindName() + " holds no value";
}

} // namespace Qv::Image
