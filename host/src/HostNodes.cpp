/*
 * Makes the host's own node classes known to the image library by constructing one Description per
 * class, which pairs its name with a function that creates it.
 */
#include "Tembra/HostNodes.h"

#include "Tembra/CornerPinNode.h"
#include "Tembra/ReadNode.h"
#include "Tembra/WriteNode.h"

namespace Tembra {
namespace {

template <typename NodeClass>
Qv::Image::Op* Create(Qv::Image::Node* node) {
  return new NodeClass(node);
}

}  // namespace

void RegisterHostNodes() {
  // Function statics are built on the first call only, so calling again adds no second
  // Description.
  static const Qv::Image::Op::Description read(ReadNode::kClassName, &Create<ReadNode>);
  static const Qv::Image::Op::Description write(WriteNode::kClassName, &Create<WriteNode>);
  static const Qv::Image::Op::Description cornerPin(CornerPinNode::kClassName, &Create<CornerPinNode>);
  static const Qv::Image::Op::Description joinViews(JoinViewsNode::kClassName, &Create<JoinViewsNode>);
}

}  // namespace Tembra
