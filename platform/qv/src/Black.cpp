/*
 * Supplies an empty image node that takes only its format and frame range from the script.
 */
#include "Black.h"

#include "Qv/Image/Row.h"

namespace Qv::Image {

namespace {
Op* makeBlack(Node* node) { return new Black(node); }
const Op::Description kBlackDescription("Black", makeBlack);
} // namespace

void Black::_validate(bool) {
  // A fresh IopInfo drops whatever an earlier validation left there.
  info_ = IopInfo();
  info_.setFormat(scriptFormat());
  info_.setFrameRange(scriptFirstFrame(), scriptLastFrame());
}

void Black::engine(int, int x, int r, const ChannelSet& channels, Row& row) {
  for (Channel z : channels.channels()) row.erase(z, x, r);
}

} // namespace Qv::Image
