#include "Qv/Image/KnobChangeGroup.h"

#include "GraphInternals.h"

#include <algorithm>
#include <vector>

namespace Qv::Image {

namespace {

// The groups open on this thread and the ops whose changes wait for the outermost one to close.
thread_local int tDepth = 0;
thread_local std::vector<Op*> tChanged;

} // namespace

KnobChangeGroup::KnobChangeGroup() { ++tDepth; }

KnobChangeGroup::~KnobChangeGroup() {
  if (--tDepth > 0) return;
  std::vector<Op*> changed;
  changed.swap(tChanged);
  for (Op* op : changed) invalidateAfterKnobChange(*op);
}

bool KnobChangeGroup::open() { return tDepth > 0; }

void deferOrInvalidateAfterKnobChange(Op& op) {
  if (tDepth == 0) return invalidateAfterKnobChange(op);
  if (std::find(tChanged.begin(), tChanged.end(), &op) == tChanged.end()) tChanged.push_back(&op);
}

} // namespace Qv::Image
