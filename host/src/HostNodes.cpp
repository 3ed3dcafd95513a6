#include "Tembra/HostNodes.h"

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
  static const Qv::Image::Op::Description read(ReadNode::kClassName, &Create<ReadNode>);
  static const Qv::Image::Op::Description write(WriteNode::kClassName, &Create<WriteNode>);
}

}  // namespace Tembra
