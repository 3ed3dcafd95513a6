#pragma once

// A tile over the pixels of another image, shared by the scratch-image manager's views and the image
// manager's sub-images.

#include "KRP/Image/Image.h"
#include "KRP/Image/Tile.h"
#include "KRP/Math/Rect.h"

namespace Zelkor::KRPSupport {

// A tile of bounds over the memory of parent's first tile, with parent's channel count, sample type and
// strides (explicit strides, in bytes and samples). It addresses the block from its start: bounds only label
// the coordinates, so a tile no larger than the parent stays inside the block. The memory is shared (one
// more reference) when the parent's tile counts it, else borrowed. parent must have pixels.
KRP::Image::Tile SubImageTile(KRP::Image::Image const& parent, Zelkor::Math::Rect<int> const& bounds);

} // namespace Zelkor::KRPSupport
