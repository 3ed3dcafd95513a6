/*
 * Validates the root op for a context, moving it there only when frame or view differs; without a
 * root it answers false.
 */
#include "Qv/Image/OpTree.h"

#include "Qv/Image/Op.h"

namespace Qv::Image {

bool OpTree::cook(const OutputContext& context) {
  if (!_root) return false;
  if (_root->outputContext().frame() != context.frame() || _root->outputContext().view() != context.view())
    _root->gotoContext(context);
  return _root->validate(true);
}

} // namespace Qv::Image
