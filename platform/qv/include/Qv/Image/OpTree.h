#pragma once

#include "Qv/Image/OutputContext.h"

namespace Qv::Image {

class Op;

// The ops a node stands on, kept ready ("cooked") for the viewer: a node whose handles need a cooked
// tree (Op::doAnyHandles answers bit 2) is validated at the viewer's frame and view, with everything
// above it, before it draws. A node may own one over itself.
class OpTree {
public:
  explicit OpTree(Op* root) : _root(root) {}
  OpTree(const OpTree&) = delete;
  OpTree& operator=(const OpTree&) = delete;

  Op* root() const { return _root; }
  // Moves the root to the context when it is elsewhere and validates it (and so its inputs); answers
  // false when the root has an error afterwards, or when there is no root.
  bool cook(const OutputContext& context);

private:
  Op* _root;
};

} // namespace Qv::Image
