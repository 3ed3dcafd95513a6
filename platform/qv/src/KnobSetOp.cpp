/*
 * Runs the node's own knobs() through the generic build and store, and wires knob changes back to
 * the node.
 */
#include "Qv/Image/KnobSet.h"

#include "GraphInternals.h"
#include "Qv/Image/Op.h"

namespace Qv::Image {

void KnobSet::build(Op& op) {
  build([&op](Knob_Closure& f) { op.knobs(f); },
        [&op](Knob* k) {
          // Invalidation comes before knob_changed(); showPanel alone skips it.
          if (k != Knob::showPanel) deferOrInvalidateAfterKnobChange(op);
          return op.knob_changed(k);
        });
}

void KnobSet::store(Op& op, const OutputContext& context) {
  store([&op](Knob_Closure& f) { op.knobs(f); }, context);
}

} // namespace Qv::Image
