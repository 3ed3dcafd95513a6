/*
 * Puts flags, tooltips and ranges on knobs as they are declared. The flagging closure forwards to
 * its inner closure and then sets its flags on the knob that comes back, while the free functions
 * act on the closure's last knob. Both do so in a making pass alone, so a storing pass does not
 * reapply them.
 */
#include "Qv/Image/KnobClosure.h"

namespace Qv::Image {

Knob* FlaggingKnob_Closure::makeKnob(int kind, int storeType, void* storage, const char* name, const char* label,
                                     const void* extra) {
  Knob* knob = _inner->makeKnob(kind, storeType, storage, name, label, extra);
  if (knob && _inner->makeKnobs()) knob->setFlag(_flags);
  return knob;
}

Knob* FlaggingKnob_Closure::declareCustomKnob(Knob* knob, const char* name, const char* label) {
  Knob* declared = _inner->declareCustomKnob(knob, name, label);
  if (declared && _inner->makeKnobs()) declared->setFlag(_flags);
  return declared;
}

namespace {

// Null in a pass that makes no knobs, which turns the four functions below into no-ops.
Knob* knobJustMade(Knob_Closure& f) { return f.makeKnobs() ? f.lastKnob() : nullptr; }

} // namespace

void SetFlags(Knob_Closure& f, std::uint64_t flags) {
  if (Knob* k = knobJustMade(f)) k->setFlag(flags);
}

void ClearFlags(Knob_Closure& f, std::uint64_t flags) {
  if (Knob* k = knobJustMade(f)) k->clearFlag(flags);
}

void Tooltip(Knob_Closure& f, const char* text) {
  if (Knob* k = knobJustMade(f)) k->setTooltip(text ? text : "");
}

void SetRange(Knob_Closure& f, double min, double max) {
  if (Knob* k = knobJustMade(f)) k->setRange(min, max);
}

} // namespace Qv::Image
