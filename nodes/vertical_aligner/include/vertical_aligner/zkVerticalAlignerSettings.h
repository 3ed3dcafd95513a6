#pragma once

// What a B_VerticalAligner render of one view asks of its correction, read from the node's knobs and
// view pair at every validation and handed to the sampler's setup.

#include "binoq/zkBinoqAlignTypes.h"

namespace Zelkor::Binoq {

struct B_VerticalAlignerSettings {
  // The rendered view is the left view of the pair (a pair of one view twice counts as left); otherwise
  // it is the right view.
  bool isLeftView = true;
  // Which views receive the correction (knob alignWhat).
  BinoqAlignEnum alignWhat = kBinoqAlignBoth;
  // "Preserve subject parallax": shift the views apart by `offset` pixels (the right view relative to the
  // left).
  bool fixParallax = false;
  float offset = 0.0f;
  // "Zoom to prevent black in frame": zoom each view by `scale` about its format centre.
  bool scaleToFit = false;
  float scale = 1.0f;
  // Per-pixel alignment from the blurred vertical disparity, closing the share `localCorrection` (0 to 1)
  // of what the global correction leaves.
  bool localAlignment = false;
  float localCorrection = 1.0f;
};

} // namespace Zelkor::Binoq
