#pragma once

namespace Qv::Image {

// Gathers the knob changes a node makes on this thread into one: while a group is open, each change
// still reaches the node's knob_changed at once, but the host's invalidation of what the graph
// computed from the old values waits until the outermost group closes, and then happens once. A node
// opens one around a batch of changes (all the keys one frame of an analysis sets).
//
//   {
//     KnobChangeGroup group;
//     for (...) knob->setValueAt(value, frame, channel, view);
//   }  // the graph is invalidated here, once
class KnobChangeGroup {
public:
  KnobChangeGroup();
  ~KnobChangeGroup();
  KnobChangeGroup(const KnobChangeGroup&) = delete;
  KnobChangeGroup& operator=(const KnobChangeGroup&) = delete;

  // Whether a group is open on this thread.
  static bool open();
};

} // namespace Qv::Image
